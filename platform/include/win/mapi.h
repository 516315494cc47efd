// The platform layer's Simple MAPI (shell facility): MAPISendMail, reached as Windows code
// reaches it, through LoadLibraryA("MAPI32.DLL") and GetProcAddress("MAPISendMail"). The library
// is there only where a mail system is: the desktop's mail composer (xdg-email on the PATH), or
// in headless runs the recorder of win/lumetra_test_hooks.h.
#pragma once

#include <win/base.h>

typedef ULONG_PTR LHANDLE;
typedef ULONG FLAGS;

// Recipient classes.
#define MAPI_ORIG 0
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3

// MAPISendMail's flags.
#define MAPI_LOGON_UI 0x00000001
#define MAPI_DIALOG 0x00000008

// Results.
#define SUCCESS_SUCCESS 0
#define MAPI_USER_ABORT 1
#define MAPI_E_USER_ABORT MAPI_USER_ABORT
#define MAPI_E_FAILURE 2
#define MAPI_E_LOGIN_FAILURE 3
#define MAPI_E_INSUFFICIENT_MEMORY 5
#define MAPI_E_ATTACHMENT_NOT_FOUND 11
#define MAPI_E_ATTACHMENT_OPEN_FAILURE 12
#define MAPI_E_BAD_RECIPTYPE 15
#define MAPI_E_INVALID_MESSAGE 17
#define MAPI_E_INVALID_RECIPS 25
#define MAPI_E_NOT_SUPPORTED 26

typedef struct {
  ULONG ulReserved;
  ULONG ulRecipClass;  // MAPI_TO, MAPI_CC, MAPI_BCC
  LPSTR lpszName;
  LPSTR lpszAddress;  // "SMTP:" and the address; null: the name is the address
  ULONG ulEIDSize;
  LPVOID lpEntryID;
} MapiRecipDesc, *lpMapiRecipDesc;

typedef struct {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;  // (ULONG)-1: not placed in the text
  LPSTR lpszPathName;
  LPSTR lpszFileName;  // the name the recipient sees; null: the path's
  LPVOID lpFileType;
} MapiFileDesc, *lpMapiFileDesc;

typedef struct {
  ULONG ulReserved;
  LPSTR lpszSubject;
  LPSTR lpszNoteText;
  LPSTR lpszMessageType;
  LPSTR lpszDateReceived;
  LPSTR lpszConversationID;
  FLAGS flFlags;
  lpMapiRecipDesc lpOriginator;
  ULONG nRecipCount;
  lpMapiRecipDesc lpRecips;
  ULONG nFileCount;
  lpMapiFileDesc lpFiles;
} MapiMessage, *lpMapiMessage;

typedef ULONG (*LPMAPISENDMAIL)(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message, FLAGS flags, ULONG reserved);

// Hands the mail (texts in the ANSI code page) to the mail system. The desktop's composer
// always shows it in its compose window, MAPI_DIALOG or not: nothing leaves without the user,
// who sends it from there; it gets copies of the attachments of its own (in the user's runtime
// folder), so the caller may delete its files once the call returned. SUCCESS_SUCCESS: the
// composer took the mail; MAPI_E_INVALID_RECIPS: an address that is no plain mail address (no
// '@', a leading '-', blanks or URI characters); MAPI_E_ATTACHMENT_NOT_FOUND: an attachment
// that cannot be read; MAPI_E_FAILURE: the composer could not be started or failed;
// MAPI_E_NOT_SUPPORTED: there is no mail system.
WINAPI_EXPORT ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message, FLAGS flags,
                                 ULONG reserved);
