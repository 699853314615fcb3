#pragma once

// The usage text for the program name "qwk3", byte for byte, as users must see it.
inline constexpr const char* kExpectedUsage =
    "Quillwork Version 3.25\n"
    "Usage:   qwk3 [-mode]\n"
    "\n"
    "modes:\n"
    "  -config      Configure user information\n"
    "  -queueinfo   Get information on queued work units\n"
    "  -delete x    Delete item #x from work queue\n"
    "  -send x      Send result #x to server. Use x=all to send all results\n"
    "  -verbosity x Sets the output level, from 1 to 9 (max). The default is 3\n"
    "  -pause       Pause after finishing & trying to send current unit\n"
    "  -forceasm    Force core assembly optimizations (preferably SSE) to be\n"
    "               used if available\n"
    "  -advmethods  Use new advanced scientific menthods (beta)\n"
    "  -service     Run in service mode (for programs such as firedaemon)\n"
    "  -local       Use configuration files from local directory\n"
    "  default:     Use configuration from Windows registry\n"
    "\n";
