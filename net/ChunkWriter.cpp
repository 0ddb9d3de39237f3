/*
 * Alternates two buffers between the caller and a writer thread: Hand passes the filled one to Run
 * and flips to the other, and Finish waits for the thread, then writes the rest itself. The mutex
 * guards the flags, the handed chunk and the totals, while file writes happen outside it, kept
 * apart by the busy flag. Finish must come before the caller closes the file.
 */
#include "net/ChunkWriter.h"

ChunkWriter::ChunkWriter(std::FILE* file) : m_file(file) {
    m_chunks[0].resize(kChunkSize);
}

ChunkWriter::~ChunkWriter() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, or the thread could miss the wake-up between its check and its
        // sleep.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ChunkWriter::Write(std::size_t chunk, std::size_t size) {
    const std::size_t put = std::fwrite(m_chunks[chunk].data(), 1, size, m_file);
    std::lock_guard lock(m_mutex);
    m_written += put;
    if (put != size)
        m_failed = true;
}

bool ChunkWriter::Hand(std::size_t filled) {
    std::unique_lock lock(m_mutex);
    // The other buffer may still be on its way to the file, and the flip below would let the
    // caller overwrite it.
    m_changed.wait(lock, [this] { return !m_busy; });
    if (m_failed)
        return false;
    if (filled == 0)
        return true;
    if (!m_thread.joinable()) {
        lock.unlock();
        // Both can fail to allocate or to start; the chunk is then written
        // here and the body goes on without overlap.
        try {
            m_chunks[1].resize(kChunkSize);
            m_thread = std::thread([this] { Run(); });
        } catch (...) {
            // No flip here: the buffer is free again once this returns.
            Write(m_current, filled);
            lock.lock();
            return !m_failed;
        }
        lock.lock();
    }
    m_busy = true;
    m_busyChunk = m_current;
    m_busySize = filled;
    m_current ^= 1;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool ChunkWriter::Finish(std::size_t filled) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        if (m_failed)
            return false;
    }
    if (filled > 0)
        Write(m_current, filled);
    std::lock_guard lock(m_mutex);
    return !m_failed;
}

std::uint64_t ChunkWriter::Written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

void ChunkWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_stopping; });
        // Stopping counts only when nothing is pending, so a handed chunk is still written.
        if (!m_busy)
            return;
        const std::size_t chunk = m_busyChunk;
        const std::size_t size = m_busySize;
        // Write takes the same mutex itself.
        lock.unlock();
        Write(chunk, size);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
