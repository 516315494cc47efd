// USB recovery: watches for a player in recovery mode and, when the user agrees, re-flashes it
// with a firmware image from the radio client (or the local file named by "FIRMWARE_UPDATE"),
// reporting each step as a text. The user interface sets it up on its GUI thread.
#pragma once

#include "shared/IApp.h"
#include "shared/IRadio.h"

#include <win/base.h>
#include <win/window.h>

#include <functional>
#include <string>

namespace lumetra::usbrecovery {

typedef std::function<bool()> StartPredicate;                     // may block until the user answers
typedef std::function<void(const std::wstring&)> StatusCallback;  // one step's text
typedef std::function<void()> CompletionCallback;

// The thread that calls it must run a message loop (the hidden window is its own) and call
// TeardownUsbRecovery. The callbacks run on the recovery's own thread.
HRESULT SetupUsbRecovery(lumetra::IApp* app, lumetra::IRadio* radio, HWND window, unsigned int number,
                         StartPredicate predicate, StatusCallback status, CompletionCallback completion);
HRESULT TeardownUsbRecovery();

// How long a recovery waits for the radio client's firmware image (10 minutes unless set).
void SetFirmwareWaitLimit(DWORD milliseconds);

}  // namespace lumetra::usbrecovery
