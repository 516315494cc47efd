// The interface and class ids of the in-process server the tests register and create: a
// counter whose library counts its live objects.
#pragma once

#include <win/unknwn.h>

struct ITestCounter : IUnknown {
  LUMETRA_UUID("5E0C2C41-6A0B-4D7A-9C51-2F6B3A9D10E1");
  virtual LONG Next() = 0;         // 1, 2, 3 ... for each object
  virtual LONG LiveObjects() = 0;  // the library's objects alive, this one included

protected:
  ~ITestCounter() = default;
};

// Served by the library.
inline constexpr CLSID CLSID_TestCounter = lumetra::com_detail::ParseGuid("5E0C2C42-6A0B-4D7A-9C51-2F6B3A9D10E1");
// Registered by the library's DllRegisterServer too, but served by none of its class objects.
inline constexpr CLSID CLSID_TestUnserved = lumetra::com_detail::ParseGuid("5E0C2C43-6A0B-4D7A-9C51-2F6B3A9D10E1");
