#pragma once
// The change exchange and the sync store of the data layer work on the user's six
// synchronised tables through hooks, since the tables' classes sit above it. This is
// where the hooks meet the classes: plays (1), arrangements (3), slides (6), services
// (7), slide folders (8) and imported songs (9) get their change-log snapshot source
// and their replay set, and the five downloaded tables their store. The lowest library
// that sees all six classes. Core thread only.

// Registers every hook; called once at start, before the first sync.
void RegisterSyncTables();
