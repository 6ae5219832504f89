// SendChunk, SendChunkChain, SendChunkStore: the storage of a send queue's
// bytes, in fixed-size blocks that are used again rather than regrown.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/export.h"

// SendChunk: one block of queued bytes, filled from the front.
struct SendChunk {
  // kBytes: what one chunk holds.
  static constexpr std::size_t kBytes = std::size_t(64) << 10;
  SendChunk* next = nullptr;
  std::size_t size = 0;  // bytes used, from bytes[0]
  char bytes[kBytes];
};

// SendChunkChain: bytes in order across a list of chunks; a plain value
// that whoever holds it guards. Only the last chunk is appended to; a
// chunk before it may be partly used (a string put back at the front).
struct ZARN_EXPORT SendChunkChain {
  SendChunk* first = nullptr;
  SendChunk* last = nullptr;
  std::size_t bytes = 0;  // over all its chunks

  bool Empty() const { return first == nullptr; }
  // Tail: where the next appended byte goes (a hint for prefetching), or
  // nullptr when the chain has no chunk.
  const char* Tail() const { return last ? last->bytes + last->size : nullptr; }
  // Extract: length bytes from offset into the chain, across chunks.
  std::string Extract(std::size_t offset, std::size_t length) const;
};

// SendChunkStore: where one queue's chunks come from and go back to. A
// chunk that was sent goes back to the store's spare list and is the
// first one taken again, while it is still in cache. Trim gives spares
// beyond a few to the process's pool, which keeps at most kPoolBytes of
// them for the queues that need one next (a burst on another
// connection); past that they are freed. Not thread-safe: its owner's
// lock guards it. Any chunk still held at destruction is freed.
class ZARN_EXPORT SendChunkStore {
 public:
  // kPoolBytes: the most spare storage the process's pool keeps.
  static constexpr std::size_t kPoolBytes = std::size_t(64) << 20;

  SendChunkStore() = default;
  ~SendChunkStore();
  SendChunkStore(const SendChunkStore&) = delete;
  SendChunkStore& operator=(const SendChunkStore&) = delete;

  // Append: data[0, length) at the end of chain, in new chunks as the last
  // one fills. Throws std::bad_alloc as operator new does.
  void Append(SendChunkChain& chain, const char* data, std::size_t length) {
    SendChunk* tail = chain.last;
    if (tail == nullptr && length != 0 && length <= SendChunk::kBytes) {
      // The first string after the writer took the queue: the chunk it
      // sent last, with no call either.
      tail = TakeSpare();
      chain.first = chain.last = tail;
    }
    if (tail != nullptr && SendChunk::kBytes - tail->size >= length) {
      std::memcpy(tail->bytes + tail->size, data, length);  // most strings: no call
      tail->size += length;
      chain.bytes += length;
      return;
    }
    AppendToNewChunks(chain, data, length);
  }
  // Prepend: data[0, length) before everything in chain.
  void Prepend(SendChunkChain& chain, const char* data, std::size_t length);
  // Recycle: chunk, wholly sent, becomes a spare; RecycleChain: all of
  // chain's, which is left empty.
  void Recycle(SendChunk* chunk);
  void RecycleChain(SendChunkChain& chain);
  // Trim: keeps keep spares, gives the rest to the pool.
  void Trim(std::size_t keep);
  // Held: the storage of the chunks taken from this store and not given
  // back to the pool (queued, being sent or spare), in bytes.
  std::size_t Held() const { return m_held * sizeof(SendChunk); }
  // NextBytes: where the next chunk taken from the spares is filled from
  // (a hint for prefetching), or nullptr.
  const char* NextBytes() const { return m_spare ? m_spare->bytes : nullptr; }

  // PoolBytes: the storage the process's pool keeps now. Any thread.
  static std::size_t PoolBytes();

 private:
  void AppendToNewChunks(SendChunkChain& chain, const char* data, std::size_t length);
  // TakeSpare: the latest spare, emptied, or nullptr; Take: a spare, else
  // one from the pool, else a new one.
  SendChunk* TakeSpare() {
    SendChunk* chunk = m_spare;
    if (chunk == nullptr) return nullptr;
    m_spare = chunk->next;
    --m_spares;
    chunk->next = nullptr;
    chunk->size = 0;
    return chunk;
  }
  SendChunk* Take();

  SendChunk* m_spare = nullptr;  // a list through next, latest sent first
  std::size_t m_spares = 0;
  std::size_t m_held = 0;  // chunks: in chains handed out, and spares
};
