#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the client needs.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the linker of the test and benchmark executables
  mold
  # Qt 6.4 and QML runtime modules
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-positioning-dev qt6-svg-dev qt6-tools-dev
  qt6-qpa-plugins qt6-image-formats-plugins libqt6opengl6-dev libgl-dev libgl1-mesa-dri
  qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtquick-dialogs qml6-module-qtquick-shapes qml6-module-qtqml-models
  qml6-module-qtqml-workerscript qml6-module-qtcore qml6-module-qttest
  qml6-module-qtmultimedia qml6-module-qtpositioning
  # the position plugins of QtPositioning: geoclue2 for the desktop, NMEA for tests and the demo
  libqt6positioning6-plugins
  qml6-module-qt-labs-platform qml6-module-qt-labs-folderlistmodel
  # Qt's own texts (standard buttons, its file dialog) in the program's languages
  qt6-translations-l10n
  # the GTK file chooser for Qt's file dialogs on GNOME-family desktops
  qt6-gtk-platformtheme
  # coroutines over Qt
  qcoro-qt6-dev
  # wire schema, crypto, storage, secrets, QR
  protobuf-compiler libprotobuf-dev libssl-dev libsqlite3-dev
  qtkeychain-qt6-dev libsecret-1-0 libqrencode-dev libzxing-dev
  # calls: GStreamer 1.22 with webrtcbin and libnice
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice libnice-dev gstreamer1.0-tools
  # calls: the screen through the desktop portal on Wayland; a TURN server for the relay tests
  gstreamer1.0-pipewire coturn
  # tests and benchmarks: virtual display, session bus, keyring, sound
  xvfb xauth dbus gnome-keyring pulseaudio libbenchmark-dev
  # bench_connection's baselines: raw QWebSocket clients and a QWebSocketServer (the client
  # itself speaks WebSocket over QTcpSocket)
  qt6-websockets-dev
  # fonts with Cyrillic glyphs and colour emoji; DejaVu draws the reply header's arrow as a letter
  fonts-noto-core fonts-noto-color-emoji fonts-dejavu-core fonts-jetbrains-mono
  # the icons of the views
  fonts-material-design-icons-iconfont
  # desktop links: the desktop file's check, xdg-open and xdg-mime; the window raised on X11
  # with a later start's startup id (xcb)
  xdg-utils desktop-file-utils libxcb1-dev
  # fuzzing (scripts/fuzz, the "fuzz" preset): clang with libFuzzer, and llvm-symbolizer for the
  # sanitizers' reports
  clang-15 libfuzzer-15-dev llvm-15
)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
