#pragma once

// The version the programs print, as the build found it ("1.4.0", or "1.4.0-dev+" and the commit
// between releases). Kept in one source file, made at each build, so that a new version or commit
// recompiles that file alone.
const char* buildversion();
