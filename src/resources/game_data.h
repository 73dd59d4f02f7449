// The game-data stamp: the file "zzzz.ykb" that the build writes into the
// game folder, and the digest the program expects of it. Both live here so
// that they cannot drift apart.
#pragma once

// A valid archive holding one member, "data_version".
constexpr char GAME_DATA_STAMP[] =
    "28 data_version\n"
    "-\n"
    "Rutline game data, format 1\n";
constexpr int GAME_DATA_STAMP_SIZE = static_cast<int>(sizeof GAME_DATA_STAMP - 1);

// RIPEMD-160 of the first GAME_DATA_CHECK_BYTES bytes of "zzzz.ykb".
constexpr char GAME_DATA_DIGEST[] = "fdd5309611ce8c85f9400a3c16e2097d71fc891d";
