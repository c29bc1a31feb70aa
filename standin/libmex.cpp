// Stand-in libmex (.dll or .so): console, warnings and host errors of one
// call session, exported under the names of libmex.def. A host error
// records its identifier and text and jumps back to the loader; nothing in
// these frames needs destroying at that point.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/format_text.h"
#include "standin/standin.h"

namespace {

struct Session {
    void** jump = nullptr;
    std::string console;
    std::string error_id;
    std::string error_message;
    std::vector<std::string> warning_ids;
    std::vector<std::string> warning_messages;
};

thread_local Session session;

[[noreturn]] void jump_back() {
    if (!session.jump) {
        fprintf(stderr, "host error outside a call: %s: %s\n", session.error_id.c_str(),
                session.error_message.c_str());
        abort();
    }
    void** jump = session.jump;
    session.jump = nullptr;  // an error while unwinding cannot loop
    __builtin_longjmp(jump, 1);
}

}  // namespace

extern "C" {

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    if (session.jump)
        session.console += text;
    else
        fputs(text.c_str(), stdout);
    return static_cast<int>(text.size());
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    session.error_id = id;
    va_list args;
    va_start(args, format);
    session.error_message = format_text(format, args);
    va_end(args);
    jump_back();
}

void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    session.warning_ids.push_back(id);
    session.warning_messages.push_back(text);
}

void standin_begin(void** jump) {
    session = Session();
    session.jump = jump;
}

void standin_end(void) { session.jump = nullptr; }

const char* standin_console(void) { return session.console.c_str(); }
const char* standin_error_id(void) { return session.error_id.c_str(); }
const char* standin_error_message(void) { return session.error_message.c_str(); }
int standin_warning_count(void) { return static_cast<int>(session.warning_ids.size()); }
const char* standin_warning_id(int k) { return session.warning_ids[k].c_str(); }
const char* standin_warning_message(int k) { return session.warning_messages[k].c_str(); }

void standin_raise(const char* id, const char* message) {
    session.error_id = id;
    session.error_message = message;
    jump_back();
}

}  // extern "C"
