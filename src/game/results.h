// Race results: the live standings, cut penalties, the final results and
// the points series.
#pragma once

// Rebuilds the live standings (race.standings) from the bikes' progress.
void race_update_results();
