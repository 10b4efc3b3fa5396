/*
 * Keeps the sign-in, registration and group creation drafts in static fields and mirrors the
 * non-secret ones in PrefsStore. load() overwrites those fields from the store, with an absent
 * value read as empty, and leaves the passwords and the avatar as they are. persistNonSecrets()
 * writes the fields back, so edits made since the last call exist only in memory. clear() empties
 * both the fields and the stored values.
 */
#include "text/drafts.h"

#include "store/prefs_store.h"

#include <QUuid>

namespace tavo {

namespace {

// load(), persistNonSecrets() and clear() must agree on these keys. After a rename, a value saved
// under the old key is neither read nor removed.
const QString kRegisterEmail = QStringLiteral("auth_draft_register_email");
const QString kRegisterNickname = QStringLiteral("auth_draft_register_nickname");
const QString kLoginIdentifier = QStringLiteral("auth_draft_login_identifier");

const QString kGroupTitle = QStringLiteral("group_draft_title");
const QString kGroupDescription = QStringLiteral("group_draft_description");
const QString kGroupSelected = QStringLiteral("group_draft_selected");
const QString kGroupCreateKey = QStringLiteral("group_draft_create_key");

} // namespace

void AuthDraft::load()
{
    const PrefsStore &prefs = PrefsStore::shared();
    registerEmail = prefs.getString(kRegisterEmail).value_or(QString());
    registerNickname = prefs.getString(kRegisterNickname).value_or(QString());
    loginIdentifier = prefs.getString(kLoginIdentifier).value_or(QString());
}

void AuthDraft::persistNonSecrets()
{
    PrefsStore &prefs = PrefsStore::shared();
    prefs.setString(kRegisterEmail, registerEmail);
    prefs.setString(kRegisterNickname, registerNickname);
    prefs.setString(kLoginIdentifier, loginIdentifier);
}

void AuthDraft::clear()
{
    registerEmail.clear();
    registerNickname.clear();
    registerPassword.clear();
    loginIdentifier.clear();
    loginPassword.clear();
    // The fields are emptied before the store is touched, so they are blank even if a removal
    // fails.
    PrefsStore &prefs = PrefsStore::shared();
    prefs.remove(kRegisterEmail);
    prefs.remove(kRegisterNickname);
    prefs.remove(kLoginIdentifier);
}

void GroupDraft::load()
{
    const PrefsStore &prefs = PrefsStore::shared();
    title = prefs.getString(kGroupTitle).value_or(QString());
    description = prefs.getString(kGroupDescription).value_or(QString());
    selected = prefs.getStringList(kGroupSelected).value_or(QStringList());
    createKey = prefs.getString(kGroupCreateKey).value_or(QString());
}

void GroupDraft::persistNonSecrets()
{
    PrefsStore &prefs = PrefsStore::shared();
    prefs.setString(kGroupTitle, title);
    prefs.setString(kGroupDescription, description);
    prefs.setStringList(kGroupSelected, selected);
    // The key is made on the first save and kept by later ones. Storing it lets load() bring it
    // back after a restart, so a repeated attempt still carries the same key.
    if (createKey.isEmpty())
        createKey = _newKey();
    prefs.setString(kGroupCreateKey, createKey);
}

void GroupDraft::clear()
{
    title.clear();
    description.clear();
    // Without a key, the next draft gets a new one when it is first saved.
    createKey.clear();
    avatarBytes.reset();
    selected.clear();
    PrefsStore &prefs = PrefsStore::shared();
    prefs.remove(kGroupTitle);
    prefs.remove(kGroupDescription);
    prefs.remove(kGroupSelected);
    prefs.remove(kGroupCreateKey);
}

QString GroupDraft::_newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace tavo
