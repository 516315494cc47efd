// Machine identity: a stable identifier of this computer made from hashed hardware facts, its
// tolerant comparison, the first network adapter's address and fresh GUID texts.
#pragma once

#include <string>

namespace lumetra::win32 {

// 36 characters laid out like a GUID text; computed once per process, then copied.
std::wstring pcid();
// True when fewer parts of stored differ from this machine's identifier than tolerance.
bool pcid_same(const std::wstring& stored, int tolerance);
// The first usable network interface's address as lower-case hexadecimal digits, or empty.
std::string GetMACAddress();
// A new GUID as lower-case text without braces and without a dash inside its last 8 bytes.
std::wstring guid();

}  // namespace lumetra::win32
