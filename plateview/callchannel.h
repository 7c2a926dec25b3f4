// What the window's engine call (enginecall.cpp) and the program that makes
// it (plateviewcall.cpp) agree on: the program's name and arguments, where
// it sends, and how what it sends begins.
#pragma once

namespace plateview {

// The program, beside the window in a build tree, beside the engines
// installed:
//   plateviewcall LIBRARY VARIANT PICTURE FOLDER TRAPS
// binds the engine library file LIBRARY, calls its getlicplate(PICTURE,
// FOLDER) with the floating-point exceptions TRAPS (fegetexcept's number)
// trapping, then reads the texts of the crops as platefindlib's engine
// VARIANT reads them (nothing for an empty VARIANT).
inline constexpr char callprogram[] = "plateviewcall";

// The descriptor it sends on: the end mark, then what follows it.
inline constexpr int callchannel = 3;

// The first byte it sends: the call returned (the result follows as an int,
// then the reading run's bytes, see platefind::encoderun), threw (the
// exception's text follows), or the library could not be bound (the
// loader's reason follows). A process that sent none ended inside the call.
enum class callend : char { returned = 'r', threw = 't', unbound = 'u' };

}  // namespace plateview
