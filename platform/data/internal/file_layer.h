// The SQLite file layer under every store: the system's, with the write-ahead log's index in
// this process's memory instead of a file mapped into it.
//
// SQLite maps the log's index "<store>-shm" into memory and grows it by writing one byte per
// 4 KiB page. On a file system whose blocks are smaller (ext4 takes 1 KiB blocks below 512 MB)
// the rest of each page stays unallocated, and on a full disk the first touch of it ends the
// process with SIGBUS; a copy-on-write file system may do the same for any page. Here the index
// lives in the heap, shared by this process's connections, and no file is ever mapped (nor is
// the store read through a mapping). The process holds the store's lock for as long as one of
// its connections has the file open, so no other process reads it meanwhile: one program holds
// a data folder, and a tool that opens the store while it runs is told the store is locked.
//
// The index's header (how far the log reaches, and how much of it the store file holds) is
// still written to "<store>-shm", with plain writes, whenever it changes: the next open reads it
// to tell a log that lost saved pages (damagedLog in sqlite_store.cpp). It is never synced (a
// sync at every save would double a save's cost): after a power cut it may describe an earlier
// state of the log, never a later one, which damagedLog allows for. A write that fails (the
// disk is full) leaves that file empty, never stale; the index goes with the last connection.
// Another SQLite program opening the store later finds a header without an index and rebuilds
// the index from the log, as after any unclean stop.
//
// Threads: any; SQLite calls the layer from each connection's thread.
#pragma once

namespace platform::data_internal {

// Makes the layer SQLite's default for this process (the first call; later ones do nothing).
// Every opening of a store file calls it first; a test that puts a layer of its own under the
// store (FailingDisk) calls it before it looks up the default.
void useStoreFileLayer();

}  // namespace platform::data_internal
