// The one POSIX call the shared test support uses that mingw-w64 lacks;
// force-included into the Windows build of the tests.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
char* mkdtemp(char* pattern);
#ifdef __cplusplus
}
#endif
