// What the wikidb program needs from its system beyond standard C++: one
// implementation per platform (platform_posix.cpp, platform_win.cpp).
#pragma once

#include <string>
#include <vector>

// Standard input delivers bytes unchanged (no newline translation).
void stdin_binary();

// Whether path names a directory (links followed).
bool is_directory(const std::string &path);

// The absolute, resolved form of an existing path; the path as given when
// it cannot be resolved.
std::string absolute_path(const std::string &path);

// Whether standard output is a terminal (decided before any pager takes it).
bool stdout_is_terminal();

// Runs a program found on PATH with args (args[0] its name) and its
// standard input empty; *out gets its standard output, standard error goes
// where ours does. Returns its exit status, or -1 when it could not start.
int run_capture(const std::vector<std::string> &args, std::string *out);

// Runs a command line of the user's (an $EDITOR value, which may hold
// options) through the shell, with file as its last argument and our
// terminal as its own. Returns its exit status, or -1.
int run_user_command(const std::string &command, const std::string &file);

// Sends standard output through a pager command (run by the shell) until
// end_pager; false (nothing changed) when it cannot be started.
bool start_pager(const std::string &command);
// Flushes and closes our end, then waits for the pager to exit.
void end_pager();

// A new file in the temporary directory, named ...-NAME, holding bytes;
// its path, or "" on failure (*error then says why).
std::string write_temp_file(const std::string &name, const std::string &bytes, std::string *error);
void remove_file(const std::string &path);

// Sets an environment variable for this process and its children.
void setenv_portable(const char *name, const char *value);

// Whether an executable of this name is found on PATH.
bool on_path(const std::string &name);
