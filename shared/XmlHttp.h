// CXmlHttp: one synchronous HTTP GET through the platform's XMLHTTP request object, with
// optional credentials, and the cookies the server set in its reply.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CXmlNode;
class CXmlHttpImpl;

// One "Set-Cookie" of a reply: the name (ANSI) and the bytes of the Base64-decoded value.
struct Cookie {
  std::string name;
  std::string value;
};

// Lives on the thread that made it: COM is initialised for that thread from construction to
// destruction, and every call must come from it.
class CXmlHttp {
public:
  enum Option { Url = 0, User = 1, Password = 2 };

  // Throws std::runtime_error "CoInitialize() failed!" or "CreateInstance() failed!".
  CXmlHttp();
  virtual ~CXmlHttp();
  CXmlHttp(const CXmlHttp&) = delete;
  CXmlHttp& operator=(const CXmlHttp&) = delete;

  // Narrow texts in the ANSI code page; an unknown option is ignored.
  virtual void SetOption(Option option, const std::string& value);
  virtual void SetOption(Option option, const std::vector<char>& value);
  // Sends the GET; failures go to the debugger output only.
  virtual void Connect();
  // Appends one record per usable "Set-Cookie: " line of the last reply; throws _com_error
  // when the headers cannot be read.
  virtual void GetCookies(std::vector<Cookie>& cookies);
  virtual int GetStatusCode();
  virtual void GetResponse(std::vector<char>& response);
  virtual void GetResponse(std::string& response);
  virtual void GetResponse(CXmlNode& response);

private:
  std::unique_ptr<CXmlHttpImpl> m_impl;  // owned alone, made in the constructor
};
