#pragma once

// The fixed texts of the table: X(name, Russian, English). Texts that point at numbered sections
// of other documents are written without those references.
// clang-format off
#define TAVO_L_FIXED(X) \
    X(navChats, "Чаты", "Chats") \
    X(navContacts, "Контакты", "Contacts") \
    X(navCalls, "Звонки", "Calls") \
    X(navSettings, "Настройки", "Settings") \
    X(errServiceUnavailable, "Сервис временно недоступен, попробуйте позже", "The service is temporarily unavailable, try again later") \
    X(errPlatformUnsupported, "на этой платформе функция пока недоступна", "this feature is not available on this platform yet") \
    X(loginTitle, "Вход в аккаунт", "Sign in") \
    X(fieldPassword, "Пароль", "Password") \
    X(loginBtn, "Войти", "Sign in") \
    X(loginForgot, "Забыли пароль?", "Forgot password?") \
    X(loginCreate, "Создать аккаунт", "Create an account") \
    X(contactsRecent, "недавно", "recent") \
    X(callsAll, "Все", "All") \
    X(callsMissed, "Пропущенные", "Missed") \
    X(callsClearMissed, "Очистить пропущенные", "Clear missed") \
    X(bgStandard, "Стандартный", "Standard") \
    X(bgSolid, "Однотонный", "Solid color") \
    X(bgGradient, "Градиент", "Gradient") \
    X(bgGallery, "Картинка из галереи", "Picture from gallery") \
    X(bgColor, "Цвет фона", "Background color") \
    X(bgGradStart, "Начало градиента", "Gradient start") \
    X(bgGradEnd, "Конец градиента", "Gradient end") \
    X(bgPickImage, "Выбрать из галереи", "Pick from gallery") \
    X(bgNoImage, "Картинка не выбрана", "No picture selected") \
    X(bgBlur, "Размытие фона", "Blur background") \
    X(bgMotion, "Движение фона", "Animated background") \
    X(sectionAccount, "Аккаунт", "Account") \
    X(myProfile, "Мой профиль", "My profile") \
    X(myProfileSub, "Имя, @username, описание, аватар", "Name, @username, bio, avatar") \
    X(qrProfileTooltip, "QR-код профиля", "Profile QR code") \
    X(noNameSet, "(имя не задано)", "(no name set)") \
    X(favorites, "Избранное", "Saved messages") \
    X(favoritesSub, "Личные заметки и сохранённое", "Personal notes and saved items") \
    X(devices, "Устройства", "Devices") \
    X(devicesSub, "Активные сеансы, завершение, автозавершение", "Active sessions, sign-out, auto-expiry") \
    X(recentCalls, "Недавние звонки", "Recent calls") \
    X(recentCallsSub, "Та же история, что в разделе «Звонки»", "Same history as the Calls tab") \
    X(sectionApp, "Настройки приложения", "App settings") \
    X(notifications, "Уведомления и звуки", "Notifications and sounds") \
    X(notificationsSub, "Доставка, экран звонка, приватность", "Delivery, call screen, privacy") \
    X(privacy, "Конфиденциальность", "Privacy") \
    X(privacySub, "Чёрный список", "Block list") \
    X(appearanceSub, "Тема: светлая, тёмная, как в системе", "Theme: light, dark, follow system") \
    X(storageSub, "Кеш, трафик, автозагрузка медиа", "Cache, traffic, media auto-download") \
    X(powerSub, "Режимы, порог батареи, визуальные эффекты", "Modes, battery threshold, visual effects") \
    X(languageSub, "Русский, English", "Русский, English") \
    X(emojiSets, "Наборы эмодзи", "Emoji sets") \
    X(emojiSetsSub, "Свои наборы, публикация и установка", "Custom sets, publishing and installing") \
    X(logout, "Выйти", "Sign out") \
    X(logoutConfirm, "Выйти из аккаунта?", "Sign out of this account?") \
    X(logoutBody, "Локальные непрочитанные и черновики останутся на устройстве; переписки и «Избранное» — на сервере.", "Local unread markers and drafts stay on this device; chats and Saved messages live on the server.") \
    X(cancel, "Отмена", "Cancel") \
    X(aboutBeta, "Tavo — бета", "Tavo — beta") \
    X(aboutSub, "Прототип мессенджера. Нашли проблему — напишите разработчику, журналы уже рядом.", "A messenger prototype. Found an issue? Write to the developer — logs are already nearby.") \
    X(appearance, "Оформление", "Appearance") \
    X(themeSection, "Тема приложения", "App theme") \
    X(themeSystem, "Как в системе", "Follow system") \
    X(themeLight, "Светлая", "Light") \
    X(themeDark, "Тёмная", "Dark") \
    X(darkSchedule, "Тёмная по расписанию", "Dark on a schedule") \
    X(darkScheduleSubOff, "Включать тёмную тему в заданное время", "Turn on the dark theme at a set time") \
    X(darkFrom, "Начало тёмной темы", "Dark theme starts") \
    X(darkTo, "Конец тёмной темы", "Dark theme ends") \
    X(accentSection, "Цвет интерфейса", "Accent color") \
    X(customColor, "Свой цвет", "Custom color") \
    X(ownBubbleCustom, "Свой цвет", "Custom color") \
    X(chatsSection, "Оформление чатов", "Chat appearance") \
    X(previewNote, "Предпросмотр — то, как будет выглядеть переписка:", "The preview shows how your chats will look:") \
    X(bubblesSection, "Пузыри сообщений", "Message bubbles") \
    X(ownBubbleColor, "Цвет своих сообщений", "Your message color") \
    X(ownBubbleBrand, "Фирменный", "Brand default") \
    X(pickBtn, "Выбрать", "Pick") \
    X(bubbleRadius, "Скругление пузырей", "Bubble rounding") \
    X(textScaleSection, "Размер текста переписки", "Chat text size") \
    X(textScale, "Масштаб", "Scale") \
    X(systemFontNote, "Системное масштабирование шрифта учитывается сверх этого значения (доступность).", "System font scaling applies on top of this (accessibility).") \
    X(extraSection, "Дополнительно", "Extra") \
    X(uiAnimations, "Анимации интерфейса", "Interface animations") \
    X(uiAnimationsSub, "Переходы между экранами и анимации меню", "Screen transitions and menu animations") \
    X(resetAppearance, "Восстановить по умолчанию", "Reset to defaults") \
    X(resetAppearanceConfirm, "Сбросить оформление?", "Reset appearance?") \
    X(resetAppearanceBody, "Тема, акцент, фоны (включая индивидуальные фоны чатов), пузыри и размер текста вернутся к значениям по умолчанию.", "Theme, accent, backgrounds (including per-chat ones), bubbles and text size return to their defaults.") \
    X(reset, "Сбросить", "Reset") \
    X(hue, "Оттенок", "Hue") \
    X(saturation, "Насыщенность", "Saturation") \
    X(lightness, "Яркость", "Lightness") \
    X(apply, "Применить", "Apply") \
    X(storage, "Данные и память", "Data and storage") \
    X(memorySection, "Использование памяти", "Storage usage") \
    X(appUsage, "Занято приложением", "Used by app") \
    X(catDatabase, "Локальная база (переписки)", "Local database (chats)") \
    X(catOtherApp, "Другие данные приложения", "Other app data") \
    X(catPhotos, "Фотографии", "Photos") \
    X(catVideos, "Видео", "Videos") \
    X(catDocuments, "Документы", "Documents") \
    X(catAudio, "Аудиофайлы", "Audio files") \
    X(catVoice, "Голосовые сообщения", "Voice messages") \
    X(catStickers, "Стикеры и эмодзи", "Stickers and emoji") \
    X(catOtherTemp, "Другие временные файлы", "Other temporary files") \
    X(clearCache, "Очистить кеш", "Clear cache") \
    X(clearCacheConfirm, "Очистить кеш", "Clear cache") \
    X(clearCacheNote, "Очистка удаляет только локальные копии — их можно заново скачать с сервера. Переписки, «Избранное» и файлы на сервере не затрагиваются.", "Clearing removes only local copies — they can be re-downloaded from the server. Chats, Saved messages and server files are not touched.") \
    X(clearCacheNoteDialog, "Удалённые файлы можно скачать с сервера заново. Переписки и «Избранное» останутся.", "Deleted files can be re-downloaded. Chats and Saved messages stay.") \
    X(trafficSection, "Использование трафика", "Network usage") \
    X(trafficMobile, "Мобильная сеть", "Mobile") \
    X(trafficWifi, "Wi-Fi", "Wi-Fi") \
    X(trafficTotal, "Всего", "All") \
    X(trafficMessages, "Сообщения", "Messages") \
    X(trafficCalls, "Аудио- и видеозвонки", "Audio and video calls") \
    X(trafficOtherData, "Другие данные", "Other data") \
    X(trafficSinceStart, "Учёт с начала использования", "Counting since first use") \
    X(trafficReset, "Сбросить статистику", "Reset statistics") \
    X(trafficResetConfirm, "Сбросить статистику трафика?", "Reset traffic statistics?") \
    X(trafficResetBody, "Счётчики всех категорий обнулятся, учёт начнётся заново. Отменить сброс нельзя.", "All category counters will reset to zero and counting starts over. This cannot be undone.") \
    X(kb, " КБ", " KB") \
    X(mb, " МБ", " MB") \
    X(gb, " ГБ", " GB") \
    X(autoDlSection, "Автозагрузка медиа", "Media auto-download") \
    X(autoDlNote, "Правила управляют фоновой загрузкой новых медиа. Файл по нажатию в переписке скачивается всегда, независимо от настроек.", "These rules control background downloads of new media. Tapping a file in a chat always downloads it regardless of settings.") \
    X(autoDlOn, "Автозагрузка по правилам ниже", "Auto-download follows the rules below") \
    X(autoDlOff, "Автозагрузка отключена", "Auto-download is off") \
    X(autoDlMaxSize, "Максимальный размер автозагружаемого файла", "Maximum auto-download file size") \
    X(autoDlUnlimited, "Без ограничения", "No limit") \
    X(power, "Энергосбережение", "Power saving") \
    X(modeSection, "Режим", "Mode") \
    X(modeOff, "Выключено", "Off") \
    X(modeAlways, "Включено постоянно", "Always on") \
    X(modeAlwaysSub, "Визуальные эффекты отключены; сообщения и звонки работают как обычно", "Visual effects are off; messages and calls work as usual") \
    X(modeAuto, "Автоматически при низком заряде", "Automatic on low battery") \
    X(modeAutoSub, "Включается, когда заряд падает ниже порога", "Turns on when the charge drops below the threshold") \
    X(effectsSection, "Отключаемые визуальные эффекты", "Optional visual effects") \
    X(fxTransitions, "Анимация переходов между экранами", "Screen transitions") \
    X(fxBlur, "Размытие фона переписки", "Chat background blur") \
    X(fxAnimatedBg, "Движение (анимация) фонов переписок", "Animated chat backgrounds") \
    X(fxReactions, "Визуальные эффекты реакций", "Reaction effects") \
    X(fxNote, "Автовоспроизведение GIF и видео, анимация стикеров и эмодзи в этой версии Tavo не существуют как эффекты (медиа загружается по запросу, эмодзи статичные) — переключатели появятся вместе с самими эффектами.", "GIF and video autoplay, sticker and emoji animation do not exist in this version of Tavo (media loads on demand, emoji are static) — the switches will arrive with the effects themselves.") \
    X(criticalSection, "Сообщения и звонки", "Messages and calls") \
    X(criticalNote, "Критично: включение энергосбережения не отключает получение важных сообщений и звонков — глушатся только визуальные эффекты. Уведомления в фоне работают в пределах ограничений Android:", "Critical: power saving never stops receiving important messages and calls — only visual effects are muted. Background notifications work within Android limitations:") \
    X(batteryOk, "Фоновая работа разрешена", "Background work allowed") \
    X(batteryOkBody, "Оптимизация батареи не мешает уведомлениям и звонкам в фоне.", "Battery optimization does not interfere with background notifications and calls.") \
    X(batteryLimited, "Android ограничивает работу в фоне", "Android restricts background work") \
    X(batteryLimitedBody, "Системные ограничения Android могут мешать фоновым уведомлениям. Разрешите работу без ограничений батареи, чтобы уведомления и звонки доходили при свёрнутом приложении.", "Android system limits can interfere with background notifications. Allow unrestricted battery use so notifications and calls arrive while the app is minimized.") \
    X(allow, "Разрешить", "Allow") \
    X(language, "Язык", "Language") \
    X(languageRu, "Русский", "Русский") \
    X(languageEn, "English", "English") \
    X(languageNote, "Интерфейс переключается сразу, без повторного входа. Переписки и сообщения не переводятся — они остаются как есть.", "The interface switches immediately, no re-login needed. Chats and messages are never translated — they stay as written.") \
    X(languageCoverage, "В этой версии переведены: навигация, настройки и его экраны, звонки, контакты, профиль, вход. Меню внутри чатов, групп и каналов пока по-русски.", "Translated in this version: navigation, Settings and its screens, Calls, Contacts, Profile, Sign-in. Menus inside chats, groups and channels remain Russian for now.")
// clang-format on
