// The process-wide console state is settled under std::call_once. Each styled
// print builds its whole text first and hands it to descriptor 1 in one
// write; the plain prints write the caller's text as it is, without a copy,
// the line end gathered into the same write.
#include "console/console.h"

#include <mutex>

#include "console/colour_level.h"
#include "console/fd_write.h"
#include "console/print_text.h"
#include "console/style.h"
#include "console/system_inputs.h"

namespace morvik::console {

namespace {

constexpr int kStdout = 1;

std::once_flag settledOnce;
bool colouringInForce = false;
bool tracing = false;

void settleFromSystem() {
  ConsoleState state = decideConsoleState(systemInputs());
  colouringInForce = state.colouring();
  tracing = state.trace;
  if (tracing) {
    for (const std::string& message : state.messages) {
      // A failed trace write is not traced again.
      (void)writeAll(kStdout, traceLine(message), "/dev/stdout");
    }
  }
}

bool colouring() {
  settle();
  return colouringInForce;
}

void emit(std::string_view first, std::string_view second = {}) {
  if (first.empty() && second.empty()) return;
  std::string error = writeAll(kStdout, first, second, "/dev/stdout");
  if (!error.empty() && tracing) {
    (void)writeAll(kStdout, traceLine("inner error: " + error), "/dev/stdout");
  }
}

}  // namespace

void settle() { std::call_once(settledOnce, settleFromSystem); }

std::string render(Style style, std::string_view text) { return styleText(colouring(), style, text); }

void print(Style style, std::string_view text) { emit(printText(colouring(), style, text)); }

void printLine(Style style, std::string_view text) { emit(printLineText(colouring(), style, text)); }

void printFormatted(Style style, std::string_view format, std::string_view value) {
  emit(printFormattedText(colouring(), style, format, value));
}

void plainPrint(std::string_view text) {
  settle();
  emit(text);
}

void plainPrintLine(std::string_view text) {
  settle();
  emit(text, "\n");
}

}  // namespace morvik::console
