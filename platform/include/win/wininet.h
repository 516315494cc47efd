// WinINet, the part a streaming reader uses: a session handle, a URL opened as one GET (HTTP
// or HTTPS with verified certificates, redirects followed), its headers as numbers, blocking
// reads of its body, and handles closed from any thread, which ends a read blocked on them.
//
// Environment of the layer (tests): LUMETRA_NET_LOOPBACK_ONLY=1 refuses every peer but the
// loopback address; LUMETRA_NET_CA_FILE names a file of trusted certificates used in place of
// the system's; LUMETRA_NET_RECEIVE_TIMEOUT_MS (or INTERNET_OPTION_RECEIVE_TIMEOUT) bounds the
// wait for each piece of a response.
#pragma once

#include <win/base.h>

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1

#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_OPTION_URL 34

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u

#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

// HTTP status codes as HTTP_QUERY_STATUS_CODE and XMLHTTP's status give them.
#define HTTP_STATUS_OK 200
#define HTTP_STATUS_BAD_REQUEST 400
#define HTTP_STATUS_DENIED 401
#define HTTP_STATUS_FORBIDDEN 403
#define HTTP_STATUS_NOT_FOUND 404
#define HTTP_STATUS_BAD_METHOD 405

#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR 12040L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L

// A session; the agent is sent as User-Agent. Access types other than direct are taken as
// direct: there is no proxy here.
WINAPI_EXPORT HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);
// Connect and receive time-outs of a session (the requests it opens take them) or a request:
// a DWORD of milliseconds.
WINAPI_EXPORT BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length);
// Sends the GET and waits for the final response's headers; null with the error
// (ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_INVALID_CA, ...). An
// https request stays https: a redirect to http fails it (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR).
WINAPI_EXPORT HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength,
                                         DWORD flags, DWORD_PTR context);
// INTERNET_OPTION_URL of a request: the address its response came from, after the redirects
// followed, as a wide string; *length is in bytes (ERROR_INSUFFICIENT_BUFFER with the size
// needed when the buffer is short, without the terminator on success).
WINAPI_EXPORT BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD* length);
// HTTP_QUERY_CONTENT_LENGTH or HTTP_QUERY_STATUS_CODE with HTTP_QUERY_FLAG_NUMBER: a DWORD.
// ERROR_HTTP_HEADER_NOT_FOUND when the response has no such header.
WINAPI_EXPORT BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index);
// Blocks until count bytes have arrived or the body has ended (*read 0 at the end). Fails
// with ERROR_INTERNET_TIMEOUT when nothing arrives within the receive time-out,
// ERROR_INTERNET_CONNECTION_ABORTED when the connection ends before the body does, and
// ERROR_INTERNET_OPERATION_CANCELLED when the handle is closed meanwhile.
WINAPI_EXPORT BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD count, DWORD* read);
// Ends a request (a read blocked on it returns) or a session (with its open requests).
WINAPI_EXPORT BOOL InternetCloseHandle(HINTERNET handle);
