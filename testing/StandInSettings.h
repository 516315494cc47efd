// The settings that point the program's radio client at a service on this machine: the
// machine-wide values of the registry in use (a sandbox's, under LUMETRA_SYSROOT) name its host
// for the web service, the images and the bandwidth test, and plain HTTP (a loopback service has
// no certificate); the stand-in service's runs add the HE-AAC v2 stream format, whose tracks come
// through the AAC source filter.
#pragma once

#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <string>

namespace lumetra::testing {

// The host ("127.0.0.1:<port>") and plain HTTP; the stream format stays as it is.
inline void PointRadioAddressesAt(const std::string& host) {
  lumetra::settings::CGlobalSettings settings(KEY_WRITE);
  const std::wstring address = lumetra::str::ConvertUTF82W(host);
  for (const wchar_t* name : {L"DOMAIN", L"IMAGES", L"settings.radio.bandwidth.host"})
    settings.SetString(name, address.c_str());
  settings.SetString(L"PROTOCOL", L"http");
  settings.SetString(L"PROTOSEC", L"http");
}

// The addresses and the HE-AAC v2 stream format.
inline void PointRadioAt(const std::string& host) {
  PointRadioAddressesAt(host);
  lumetra::settings::CGlobalSettings settings(KEY_WRITE);
  settings.SetString(L"settings.radio.format", L"AACv2_40");
  settings.SetString(L"SUBFORMAT", L"AACv2_40");
}

}  // namespace lumetra::testing
