#pragma once
// The one libmpg123 set-up shared by the MP3 file and frame decoders.

struct mpg123_handle_struct;

// A new decoder handle set for float output and no console messages, or null.
mpg123_handle_struct* NewMpg123Handle();
