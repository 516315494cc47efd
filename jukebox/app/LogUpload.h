// The log upload of the application object: packs folders of the application into one ZIP
// archive named after its MD5 digest, posts it with a keyed digest, then empties the folders.
#pragma once

#include "shared/IApp.h"

#include <string>
#include <vector>

namespace lumetra::app {

// The body of IApp::UploadLogs for the application object app. Failures of the post and of the
// clean-up after it are logged to app's diag stream and swallowed; failures before the post
// (folders, archive, digest) reach the caller. Once lumetra::net::StopPosts has been called it
// only logs that nothing was sent.
void UploadLogFolders(lumetra::IApp& app, const std::wstring& archiveName, const std::vector<std::wstring>& folderKeys,
                      bool keepNewest);

// The machine-wide setting that holds the mixing text of the keyed digest, and its default
// (the same text the log-collection endpoint holds). Never logged.
extern const wchar_t* const kUploadDigestKeySetting;
extern const wchar_t* const kUploadDigestKeyDefault;

}  // namespace lumetra::app
