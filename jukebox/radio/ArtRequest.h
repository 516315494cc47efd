// lumetra::CArtRequest: the one HTTP download of a cover image, stored in a new temporary file.
#pragma once

#include <win/msxml.h>

#include <string>

namespace lumetra {

namespace radio {
class CStoppableSend;
}  // namespace radio

class CArtRequest {
public:
  // Downloads the image at the address (failures of the platform leave as their errors). Only
  // a 200 reply with a body is an image: an error page or an empty reply leaves no file. The
  // send goes through send, so another thread can stop it.
  CArtRequest(const std::wstring& address, lumetra::radio::CStoppableSend& send);
  virtual ~CArtRequest();
  CArtRequest(const CArtRequest&) = delete;
  CArtRequest& operator=(const CArtRequest&) = delete;

  // The temporary file holding the image; empty when none was written.
  std::wstring GetFilePath();

private:
  IXMLHTTPRequestPtr m_request;
  std::wstring m_path;  // the address while the download runs, the file after it
};

}  // namespace lumetra
