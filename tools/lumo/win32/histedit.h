// The Windows build has no libedit: the console edits the line
// (line_editor_win32.cc). The shared header names libedit's two types in its
// private part only, and they stay incomplete here.
#pragma once

struct editline;
typedef struct editline EditLine;
struct history;
typedef struct history History;
