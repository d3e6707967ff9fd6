/*
 * Cuts input into short reads, so that a consumer gets its data in many pieces however large its
 * buffer is. One stream serves bytes held in memory, the other wraps a base stream and shortens
 * the read requests it passes on. Both are GObject types: instance init sets defaults, then the
 * `_new` function puts in the real values before the caller gets the stream.
 */
#include "desktop/piece_stream.h"

#include <algorithm>
#include <cstring>

namespace {

struct PieceStream {
  GInputStream parent;
  GBytes* bytes;
  // Offset of the next unread byte. It never passes the size of `bytes`, so the unsigned
  // subtraction in take cannot wrap.
  std::size_t at;
  std::size_t piece;
};

struct PieceStreamClass {
  GInputStreamClass parent_class;
};

GType piece_stream_get_type();
void piece_stream_pollable_init(GPollableInputStreamInterface* iface);

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): GObject type boilerplate
G_DEFINE_TYPE_WITH_CODE(PieceStream, piece_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, piece_stream_pollable_init))

PieceStream* as_piece(gpointer p) { return reinterpret_cast<PieceStream*>(p); }

// Shared by the blocking and the pollable read. The result is the smallest of the request, the
// piece and what is left: 10 bytes with a piece of 4 and a large buffer give 4, 4, 2 and then 0,
// which GIO reads as end of stream.
gssize take(PieceStream* s, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(s->bytes, &size));
  const gsize n = std::min({count, gsize(s->piece), size - s->at});
  // Empty GBytes may have a null data pointer, which memcpy must not be given.
  if (n) std::memcpy(buffer, data + s->at, n);
  s->at += n;
  return gssize(n);
}

gssize piece_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return take(as_piece(stream), buffer, count);
}

gssize piece_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return take(as_piece(stream), buffer, count);
}

gboolean piece_is_readable(GPollableInputStream*) { return TRUE; }

GSource* piece_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // Always readable: a source that is ready at once.
  GSource* ready = g_idle_source_new();
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  // The pollable source holds its own reference to its child source, so ours can go.
  g_source_unref(ready);
  return source;
}

void piece_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = piece_is_readable;
  iface->create_source = piece_create_source;
  iface->read_nonblocking = piece_read_nonblocking;
}

void piece_finalize(GObject* object) {
  g_bytes_unref(as_piece(object)->bytes);
  // Chain up last: the parent's finalize ends the life of the object whose `bytes` is released
  // above.
  G_OBJECT_CLASS(piece_stream_parent_class)->finalize(object);
}

void piece_stream_class_init(PieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = piece_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = piece_read;
}

void piece_stream_init(PieceStream* s) {
  s->bytes = nullptr;
  s->at = 0;
  s->piece = 1;
}

struct PieceFilter {
  GFilterInputStream parent;
  std::size_t piece;
};

struct PieceFilterClass {
  GFilterInputStreamClass parent_class;
};

GType piece_filter_get_type();

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): GObject type boilerplate
G_DEFINE_TYPE(PieceFilter, piece_filter, G_TYPE_FILTER_INPUT_STREAM)

gssize piece_filter_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* f = reinterpret_cast<PieceFilter*>(stream);
  GInputStream* base = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
  // Just the request is shortened; the base's byte count, end of stream and error come back
  // unchanged.
  return g_input_stream_read(base, buffer, std::min(count, gsize(f->piece)), cancellable, error);
}

void piece_filter_class_init(PieceFilterClass* klass) { G_INPUT_STREAM_CLASS(klass)->read_fn = piece_filter_read; }

void piece_filter_init(PieceFilter* f) { f->piece = 1; }

}  // namespace

namespace kestrine::desktop {

GInputStream* piece_filter_new(GInputStream* base, std::size_t piece) {
  auto* f = reinterpret_cast<PieceFilter*>(
      g_object_new(piece_filter_get_type(), "base-stream", base, "close-base-stream", TRUE, nullptr));
  // The filter holds its own reference through "base-stream", so the caller's is dropped here,
  // which is how the call takes over `base`.
  g_object_unref(base);
  f->piece = std::max<std::size_t>(piece, 1);
  return G_INPUT_STREAM(f);
}


GInputStream* piece_stream_new(GBytes* bytes, std::size_t piece) {
  auto* s = as_piece(g_object_new(piece_stream_get_type(), nullptr));
  s->bytes = g_bytes_ref(bytes);
  // With a piece of 0 the first read would return 0 and look like end of stream.
  s->piece = std::max<std::size_t>(piece, 1);
  return G_INPUT_STREAM(s);
}

}  // namespace kestrine::desktop
