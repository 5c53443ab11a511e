#pragma once

#include <QtGlobal>

// Something that shows or reads the session journal's chunks from some
// chunk on: the journal may let go of the chunks before the first one that
// any reader needs.
class JournalReader
{
public:
    // The first chunk the reader still needs.
    virtual qint64 first_chunk() const = 0;
    // The journal let go of the chunks before `number` to stay within its
    // bounds: the reader lets go of them too. Returns how many received
    // bytes left what it shows.
    virtual qint64 drop_chunks_before(qint64 number) = 0;

protected:
    ~JournalReader() = default;
};
