/*
 * Checks that a stream made from bytes, and a filter around another stream, give back the exact
 * data in reads no larger than the piece size. The asynchronous tests share one chain of calls:
 * read_next starts a read, on_read records its size and bytes and starts the next, and the end of
 * the stream stops the main loop in which the test waits.
 */
#include "desktop/piece_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kestrine::desktop::piece_stream_new;

struct Read {
  GMainLoop* loop;
  GInputStream* stream;
  std::vector<char> buffer;
  std::string out;
  std::vector<gssize> pieces;
};

void read_next(Read* r);

void on_read(GObject*, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Read*>(data);
  const gssize n = g_input_stream_read_finish(r->stream, result, nullptr);
  // Zero is the end of the stream and a negative count a failure. Both stop the loop, and a
  // failure before the end then shows as missing bytes when the test compares the data.
  if (n <= 0) {
    g_main_loop_quit(r->loop);
    return;
  }
  r->pieces.push_back(n);
  r->out.append(r->buffer.data(), std::size_t(n));
  read_next(r);
}

void read_next(Read* r) {
  g_input_stream_read_async(r->stream, r->buffer.data(), r->buffer.size(), G_PRIORITY_DEFAULT, nullptr, on_read, r);
}

// Read as WebKit reads a reply: asynchronously, with a buffer larger than a piece.
TEST(PieceStream, AsyncReadsGiveEveryByteInPiecesNoLargerThanAsked) {
  struct Case {
    std::size_t size, piece, buffer;
  };
  for (Case c : {Case{10000, 3840, 8192}, Case{3840, 3840, 8192}, Case{0, 3840, 8192}, Case{100, 3840, 10},
                 Case{7681, 3840, 8192}}) {
    std::string data(c.size, '\0');
    // 251 does not divide 3840 (the remainder is 75), so neighbouring pieces start at different
    // values and a swapped or repeated piece changes the result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 % 251);
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    Read r{g_main_loop_new(nullptr, FALSE), piece_stream_new(bytes, c.piece), std::vector<char>(c.buffer), {}, {}};
    g_bytes_unref(bytes);  // the stream keeps its own reference
    // GIO delivers the result from the main loop and not inside this call, so the quit cannot come
    // before the loop runs.
    read_next(&r);
    g_main_loop_run(r.loop);
    EXPECT_EQ(r.out, data) << c.size << " bytes";
    for (gssize n : r.pieces) EXPECT_LE(std::size_t(n), std::min(c.piece, c.buffer));
    // Division rounded up: 10000 bytes in pieces of 3840 take 3 reads (3840, 3840, 2320), 7681
    // take 3 with a single byte in the last, and 0 take none.
    EXPECT_EQ(r.pieces.size(), (c.size + std::min(c.piece, c.buffer) - 1) / std::min(c.piece, c.buffer));
    g_object_unref(r.stream);
    g_main_loop_unref(r.loop);
  }
}

TEST(PieceStream, BlockingReadAllAndPolling) {
  const std::string data = "kestrine piece stream";
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GInputStream* s = piece_stream_new(bytes, 4);
  g_bytes_unref(bytes);
  ASSERT_TRUE(G_IS_POLLABLE_INPUT_STREAM(s));
  EXPECT_TRUE(g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s)));
  std::string out(64, '\0');
  gsize got = 0;
  // A single read gives at most 4 bytes; read_all repeats it until the stream ends, so got is 21
  // although 64 were asked for.
  ASSERT_TRUE(g_input_stream_read_all(s, out.data(), out.size(), &got, nullptr, nullptr));
  out.resize(got);
  EXPECT_EQ(out, data);
  g_object_unref(s);
}

}  // namespace

namespace {

TEST(PieceStream, FilterReadsItsBaseInPieces) {
  std::string data(9000, 'k');
  data[8999] = 'e';
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  Read r{g_main_loop_new(nullptr, FALSE),
         kestrine::desktop::piece_filter_new(g_memory_input_stream_new_from_bytes(bytes), 3840),
         std::vector<char>(8192), {}, {}};
  g_bytes_unref(bytes);
  read_next(&r);
  g_main_loop_run(r.loop);
  EXPECT_EQ(r.out, data);
  EXPECT_EQ(r.pieces, (std::vector<gssize>{3840, 3840, 1320}));
  g_object_unref(r.stream);
  g_main_loop_unref(r.loop);
}

}  // namespace
