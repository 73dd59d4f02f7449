// The console page's keys: editing the prompt, recalling earlier lines,
// scrolling the message view, and running the line on enter. A line that
// begins with "/" or "\" is a command for this program; any other line is a
// chat message for the race server.
#pragma once

// One key pressed while the console page is open. Commands:
//   savetrackinfo  writes <track folder>.trackinfo into the home data folder
//   renderstats    shows the render statistics and clears their maxima
//   togglespy      switches spy mode
//   bbopt N        the billboard pass's texture grouping window (N >= 0)
//   pipe2 L S G    retunes the two-stroke exhaust (length and spread in feet,
//   pipe4 L S G    comb gain), likewise the four-stroke; unread values take
//                  the defaults, out-of-range ones refuse the whole line
//   namedemo NAME  the file name the demo being recorded takes when closed
//                  (a plain file name: no "/", "\" or "..")
// A line that is no command stays in the prompt and is not remembered.
void console_handle_key(int key);
