// Whether the pixel operations may use the processor's vector instructions where it has them.
// On by default; tests switch it off to check the portable code against the same cases.
#pragma once

namespace vistelo {

bool vector_code_enabled();
void set_vector_code_enabled(bool on);

}  // namespace vistelo
