// Points series: their files and standings.
#pragma once

// Reads every points series of the data folders.
void series_load_all();
// Records the result of the series event being raced, if any.
void series_record_result();
