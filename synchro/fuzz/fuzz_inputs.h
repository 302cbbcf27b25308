// The synchronization's readers of outside input, run over one input as the programs meet it: as
// a request (UpdateQuery.txt) through the streamed reader — the server part, then every song line
// — and as an update base (Update.mdb), opened and checked whole as the applier checks it before
// any change. Only the errors the programs report may come out of either. Used by the fuzzers,
// their replay test and their seed writer.
//
// Each input goes through a file of a scratch folder of this process (in /dev/shm where it can):
// the readers read files. One thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace singara::fuzz {

void ReadRequest(const uint8_t* data, size_t size);
// True when the update is accepted, false when it is refused.
bool CheckUpdate(const uint8_t* data, size_t size);

// A sound update base: the template's tables with a performer, a lyricist, a composer and three
// songs; what the update fuzzer starts from.
QByteArray SeedUpdate();

}  // namespace singara::fuzz
