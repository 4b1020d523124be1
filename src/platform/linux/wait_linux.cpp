#include "platform/wait.h"
namespace norvane {
// Placeholders until the Linux wait layer lands.
int WaitForMultipleObjects(int, const WaitHandle*, int64_t) { return kWaitFailed; }
void ResetEvent(WaitHandle) {}
WaitHandle CreateStopEvent() { return kNoWaitHandle; }
void SetStopEvent(WaitHandle) {}
int LastSystemError() { return 0; }
std::string SystemErrorText(int) { return {}; }
}  // namespace norvane
