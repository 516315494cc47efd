// The support functions' two helpers: a picture of the whole screen as a bitmap file, and a
// mail with an optional attachment handed to the machine's mail program through Simple MAPI.
// Both run on the GUI thread.
#pragma once

#include <string>

namespace lumetra {

// Captures the primary screen, layered windows included, and writes it to path as a 32-bit
// bottom-up BMP file (replacing a file there); false when nothing could be written.
bool SaveScreenshot(const std::wstring& path);

// Hands the mail (one "to" recipient, the attachment when its path is not empty) to the mail
// program, in its compose window when showDialog is set. True when the mail program took it;
// false when the machine has no mail program or it took nothing, so the caller can say so.
bool SendMailWithAttachment(const std::wstring& attachment, const std::wstring& address, const std::wstring& subject,
                            const std::wstring& note, bool showDialog);

}  // namespace lumetra
