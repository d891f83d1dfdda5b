// Which calibrator the simulation plays.
#pragma once

namespace calsim {

enum class Model { K615, E367 };

} // namespace calsim
