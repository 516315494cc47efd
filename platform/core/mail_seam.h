// Inside the platform layer: the seam between the library loader (system) and the mail sender
// (shell), which says whether the machine has a mail system, and so "MAPI32.DLL".
#pragma once

namespace lumetra::platform {

bool MailSystemPresent();

}  // namespace lumetra::platform
