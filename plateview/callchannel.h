// What the window's engine calls (enginecall.cpp) and the program that makes
// them (plateviewcall.cpp) agree on: the program's name, how it is asked,
// and what it answers.
#pragma once

#include <cstdint>
#include <string>

namespace plateview {

// The program, beside the window in a build tree, beside the engines
// installed. Started once by a window, it is asked for one call at a time
// on its descriptor callchannel, each asking its five words (each a
// std::uint32_t length and its bytes):
//   LIBRARY VARIANT PICTURE FOLDER TRAPS
// For each it makes a process of its own, which binds the engine library
// file LIBRARY, calls its getlicplate(PICTURE, FOLDER) with the
// floating-point exceptions TRAPS (fegetexcept's number, in decimal)
// trapping, then reads the texts of the crops as platefindlib's engine
// VARIANT reads them (nothing for an empty VARIANT). A byte from the window
// while the call works ends that process at once. The answer, once that
// process has ended: its wait status (an int, as waitpid gives it), the
// length of what it sent (a std::uint64_t) and those bytes.
inline constexpr char callprogram[] = "plateviewcall";

// The descriptor it is asked and answers on; in a call's process, the one
// the call sends on.
inline constexpr int callchannel = 3;

// The words of a call.
inline constexpr int callwords = 5;

// The first byte a call's process sends: the call returned (the result
// follows as an int, then the reading run's bytes, see
// platefind::encoderun), threw (the exception's text follows), or the
// library could not be bound (the loader's reason follows). A process that
// sent none ended inside the call.
enum class callend : char { returned = 'r', threw = 't', unbound = 'u' };

// A number's bytes as they go down the channel: both ends are this program's
// build on one machine.
template <typename Number>
std::string bytesof(Number number)
{
    return std::string(reinterpret_cast<const char*>(&number), sizeof number);
}

}  // namespace plateview
