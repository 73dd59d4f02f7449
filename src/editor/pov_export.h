// The loaded track as a scene description for the POV-Ray ray tracer: the
// statue models as mesh declarations, a union of the placed statues
// ("statues"), a union of the billboards ("billboards") and the ground as a
// height field over the track's saved "terrain.png" ("ground"). The file
// holds no camera, lights or scene of its own: a user's scene includes it,
// places the three objects and defines one macro per billboard texture.
// Names from the track become identifiers as below, behind a prefix of
// their kind: "Model_" for the mesh of a statue model, "Billboard_" for the
// macro of a billboard texture ("@billboards/haybale.png" is used as
// "Billboard__haybale()"), so that no name can be a POV-Ray keyword.
#pragma once

struct Stream;

// Writes the scene of the loaded track (game.track_name, game.terrain and
// the track objects) to path: NULL means "track.pov" in the track's folder
// of the home data folder, a path starting with "@" a file in the home data
// folder, any other path is used as it stands. The file is replaced
// atomically: a failed write leaves the old one. 1 on success; 0 when no
// track is loaded or the file cannot be written.
int editor_export_pov(const char *path);

// Writes a data name as a POV-Ray identifier: a leading "@" dropped, only
// the part from the last "/" kept (the "/" with it), the extension cut, "_"
// before a leading digit (or in place of nothing), every character but
// letters and digits as "_". So "models/tree.zm" gives "_tree", "3d.zm"
// "_3d", "rock-big.zm" "rock_big".
void pov_write_identifier(Stream *stream, const char *name);
