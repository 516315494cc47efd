// The platform layer's access tokens (system facility): a token is the user and groups of a
// process (its real user id, group id and supplementary groups, from /proc/<pid>/status), and
// the environment that process runs with, which a process started with the token gets when
// none is given. There are no linked (elevated) tokens and no privileges.
#pragma once

#include <win/base.h>
#include <win/process.h>

#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000L
#endif
#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_ALL_ACCESS 0xF01FF

#define ERROR_NO_TOKEN 1008L
#define ERROR_NO_SUCH_LOGON_SESSION 1312L
#define ERROR_BAD_TOKEN_TYPE 1349L

typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation } TOKEN_TYPE;

typedef enum _TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenLinkedToken = 19,
} TOKEN_INFORMATION_CLASS;

typedef struct _TOKEN_LINKED_TOKEN {
  HANDLE LinkedToken;
} TOKEN_LINKED_TOKEN, *PTOKEN_LINKED_TOKEN;

// A process of any user can be opened for its token: OpenProcess(MAXIMUM_ALLOWED, ...) of
// process.h. FALSE with ERROR_ACCESS_DENIED when its status cannot be read.
WINAPI_EXPORT BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// TokenLinkedToken: FALSE with ERROR_NO_SUCH_LOGON_SESSION (no token is linked here). Other
// classes: ERROR_INVALID_PARAMETER.
WINAPI_EXPORT BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                                       LPDWORD returnLength);
WINAPI_EXPORT BOOL DuplicateTokenEx(HANDLE token, DWORD desiredAccess, LPSECURITY_ATTRIBUTES attributes,
                                    SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken);
// The calling thread acts for the token's user until RevertToSelf. Nothing changes for the
// system here (the process's ids are shared by all its threads): it is noted for the thread.
WINAPI_EXPORT BOOL ImpersonateLoggedOnUser(HANDLE token);
WINAPI_EXPORT BOOL RevertToSelf();

// CreateProcessW for the token's user: when this process runs as root and the token's user is
// another, the child takes the token's groups, group and user before the program starts (the
// starts of other users by anyone else fail with ERROR_PRIVILEGE_NOT_HELD); otherwise the child
// runs as this process does. A null environment gives the child this process's environment,
// as CreateProcessW does; CreateEnvironmentBlock makes the user's. The desktop is taken for
// nothing.
#define ERROR_PRIVILEGE_NOT_HELD 1314L
WINAPI_EXPORT BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                        LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                        BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                        LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                        LPPROCESS_INFORMATION processInformation);

// The environment of the token's process (what the user's session runs with), as a wide block
// for CreateProcessAsUserW with CREATE_UNICODE_ENVIRONMENT; the user's login defaults (HOME,
// USER, LOGNAME, SHELL, PATH, XDG_RUNTIME_DIR) when that process's environment cannot be read.
// A null token gives this process's own. inherit is taken for nothing. Freed with
// DestroyEnvironmentBlock.
WINAPI_EXPORT BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
WINAPI_EXPORT BOOL DestroyEnvironmentBlock(LPVOID environment);
