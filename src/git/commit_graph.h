// When git's commit-graph needs writing again: read from git's own files
// (HEAD, its reflog, packed-refs), without starting a process.
#pragma once

#include <stdint.h>

#include "git/invocations.h"

// Commits a wiki may gain before git's commit-graph is written again: a
// page's history then walks at most this many commits without the graph's
// changed-path filters.
enum { GRAPH_REFRESH_COMMITS = 50 };

// GRAPH_NEW_FILTERS, the filters one graph write may compute, is in
// git/invocations.h, beside the write that uses it.

// Whether every commit in the graph carries its changed-path filter, read
// from the graph's files (the single file, else each layer of the chain).
// A wiki without a graph, and files that cannot be read as a graph, count
// as complete: nothing a write could finish.
bool commit_graph_filters_complete(const char *root);

enum graph_upkeep {
  GRAPH_KEEP,  // nothing to do
  GRAPH_ADD,   // write the commits the graph lacks (the whole graph when missing)
  GRAPH_FILL,  // rewrite the graph, computing more of its missing filters
};

// What the graph needs at open (due false) or at a handle's periodic
// refresh (due true, when new commits are known to be waiting). Reads a few
// files and starts no process. A graph missing from a wiki with commits, or
// trailing HEAD by GRAPH_REFRESH_COMMITS commits or more by its reflog,
// needs the new commits; one whose filters are incomplete, a rewrite. An
// unreadable reflog counts as current.
graph_upkeep commit_graph_upkeep(const char *root, bool due);

// The share of an imported history's missing filters one step computes is
// sized by the speed measured on this repository: each step aims at
// GRAPH_STEP_TARGET_MS, from GRAPH_NEW_FILTERS at first, growing at most
// fourfold a step and never below GRAPH_MIN_STEP.
enum { GRAPH_STEP_TARGET_MS = 800, GRAPH_MIN_STEP = 100, GRAPH_MAX_STEP = 1 << 22 };

// The commits in the graph and those of them with a filter, over every
// layer; false (both 0) without a graph, or with files that cannot be read
// as one.
bool commit_graph_filter_counts(const char *root, uint64_t *with, uint64_t *total);

// Runs one filling step of `step` filters when the graph's filters are
// incomplete; returns the step the next one should take (step itself when
// nothing was due).
int commit_graph_fill_step(const char *root, int step);

// Whether HEAD names a commit, by git's files alone (its branch exists,
// loose or packed, or HEAD is detached): tells a new wiki from a git that
// failed without a word.
bool head_has_commits(const char *root);
