#include "game/game_state.h"

#include "resources/helpers.h"

GameState game;

namespace {
// The message ring times its lines by the game clock, in every program that
// has the game's state.
[[maybe_unused]] const bool console_on_game_clock = (console_clock = &game.clock, true);
}  // namespace
