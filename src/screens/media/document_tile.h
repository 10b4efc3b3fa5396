#pragma once

// The body of a document message: the file's name and size, a picture preview for image files
// (the session's one shared download of the file), and opening the file with the desktop's
// application on a tap. Files whose opening can run code (desktop entries, executables, shared
// libraries, scripts, AppImages, Java archives and Web Start files, Windows programs, installers
// and shortcuts, and web documents a browser would run scripts in: HTML, XHTML, SVG, XML), told
// by their name and by their content, open only after the user confirmed it. The file's name is
// shown as text/file_names.h shows names from outside.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>

namespace tavo {

class DocumentTileController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY inputChanged)
    // The attachment as the history hands it over (attachmentToVariant).
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY inputChanged)
    // The file's name as shown, also in the question (text/file_names.h).
    Q_PROPERTY(QString name READ name NOTIFY inputChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY inputChanged)
    Q_PROPERTY(bool isImage READ isImage NOTIFY inputChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    // The error line; empty hides it.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // The preview of an image file: "none" (not an image), "loading", "ready" or "failed".
    Q_PROPERTY(QString previewState READ previewState NOTIFY stateChanged)
    Q_PROPERTY(QUrl previewSource READ previewSource NOTIFY stateChanged)

public:
    explicit DocumentTileController(QObject *parent = nullptr);
    ~DocumentTileController() override;

    QObject *session() const { return _session; }
    void setSession(QObject *session);
    QVariantMap attachment() const { return _attachment; }
    void setAttachment(const QVariantMap &attachment);
    QString name() const;
    QString sizeText() const;
    bool isImage() const { return _isImage(); }
    bool busy() const { return _busy; }
    QString error() const { return _error; }
    QString previewState() const { return _previewState; }
    QUrl previewSource() const { return _previewSource; }

    bool _isImage() const;
    // "n Б" below 1024, whole KiB up to 1048575, MiB with one decimal above (halves round up);
    // a negative size reads as 0.
    static QString _humanSize(qint64 bytes);
    // Whether the file can run code and is opened only after a question: its type by name, by
    // content or by both is one of those above, or its beginning reads as HTML, SVG or XML to a
    // content sniffer.
    static bool needsConfirm(const QString &path);
    // How a failure reads on the tile: a state error "Bad state: " + its text, others their text.
    static QString failureText(std::exception_ptr error);

    // A tap outside the preview: downloads the file and opens it.
    Q_INVOKABLE void open();
    QCoro::Task<void> _open();
    // The answer to confirmRequested.
    Q_INVOKABLE void answerConfirm(bool yes);

    // How long the tile shows busy while the opener runs (a foreground application holds it).
    static void setBusyLimit(std::chrono::milliseconds limit);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void inputChanged();
    void stateChanged();
    // "Открыть «name» в системном приложении?": the view asks and calls answerConfirm.
    void confirmRequested(const QString &question);

private:
    void _loadPreview();
    QCoro::Task<void> _runOpener(QString path);
    void _setState(bool busy, const QString &error);

    QPointer<QObject> _session;
    QVariantMap _attachment;
    bool _complete = false;
    bool _previewAsked = false;
    bool _busy = false;
    bool _asking = false;
    QString _pendingPath;
    quint64 _openRuns = 0;
    QString _error;
    QString _previewState = QStringLiteral("none");
    QUrl _previewSource;
};

} // namespace tavo
