#pragma once

// The client's version as it is printed in the banner, the usage text and the licence.
inline constexpr const char* kClientVersionText = "3.25";
