#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

// Writes a body to an open file in large chunks. While one chunk goes to the
// file on a thread of its own, the caller fills the next, so receiving and
// writing overlap. A body that fits one chunk is written on the caller's
// thread and starts no thread. One caller thread only.
class ChunkWriter {
public:
    static constexpr std::size_t kChunkSize = 1 << 20;

    // `file` stays the caller's; it should be unbuffered.
    explicit ChunkWriter(std::FILE* file);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // The chunk being filled, kChunkSize bytes.
    char* Chunk() { return m_chunks[m_current].data(); }
    // Hands over the first `filled` bytes of Chunk(); Chunk() is then a new
    // one. Waits while the chunk before is still being written. False once a
    // write has failed: nothing more goes to the file.
    bool Hand(std::size_t filled);
    // Hands over the rest and waits until every chunk is written. True when
    // the file took every byte.
    bool Finish(std::size_t filled);
    // The bytes the file took so far (all of them after Finish).
    std::uint64_t Written() const;

private:
    void Write(std::size_t chunk, std::size_t size);
    void Run();

    std::FILE* m_file;
    std::vector<char> m_chunks[2];
    std::size_t m_current = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;  // the thread has a chunk to write
    std::size_t m_busyChunk = 0;
    std::size_t m_busySize = 0;
    bool m_stopping = false;
    bool m_failed = false;
    std::uint64_t m_written = 0;
    std::thread m_thread;
};
