// What the page's thread calls when its port does something: plain C entry
// points the page's script reaches by name.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string_view>

#include "platform/web/web_comm_driver.h"

using vantorel::platform::WebCommDriver;
using vantorel::platform::WebPortProblem;

extern "C" {

EMSCRIPTEN_KEEPALIVE void vantorel_port_bound(int number, int bound) {
    WebCommDriver::Instance().PagePortBound(number, bound != 0);
}

EMSCRIPTEN_KEEPALIVE void vantorel_port_problem(int number, int problem) {
    WebCommDriver::Instance().PageProblem(number, static_cast<WebPortProblem>(problem));
}

EMSCRIPTEN_KEEPALIVE void vantorel_port_opened(int opened, int problem) {
    WebCommDriver::Instance().PagePortOpened(opened != 0, static_cast<WebPortProblem>(problem));
}

EMSCRIPTEN_KEEPALIVE void vantorel_port_written() {
    WebCommDriver::Instance().PagePortWritten();
}

EMSCRIPTEN_KEEPALIVE void vantorel_port_arrived(const char* bytes, int length) {
    WebCommDriver::Instance().DeliverArrival(
        std::string_view(bytes, static_cast<std::size_t>(length)));
}

// Web Serial's BreakError, FramingError, ParityError and BufferOverrunError.
EMSCRIPTEN_KEEPALIVE void vantorel_port_break() {
    WebCommDriver::Instance().DeliverBreak();
}

EMSCRIPTEN_KEEPALIVE void vantorel_port_line_errors(std::uint32_t errors) {
    WebCommDriver::Instance().DeliverLineErrors(errors);
}

EMSCRIPTEN_KEEPALIVE void vantorel_port_lost() {
    WebCommDriver::Instance().PagePortLost();
}

}  // extern "C"
