/*
 * Measures what GNOME's compositor draws by casting monitors or desktop areas to PipeWire and
 * sampling every picture. currentMonitors asks DisplayConfig for the layout and keeps only the
 * connectors found in both its physical and logical lists. MonitorCast::start creates a Mutter
 * screen-cast session over D-Bus and adds one recording per target. It then spins the event loop
 * until onStreamAdded has stored every stream's PipeWire node, and builds a Loop that connects one
 * pw_stream per node. Loop's callbacks run on the PipeWire thread and append sampled CastFrames
 * under a mutex; take drains them on the main thread.
 */
#include "MonitorCast.h"

#include <algorithm>
#include <ctime>

#include <QDBusArgument>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

// PipeWire's calls are C macros full of casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace probe {

// Returns CLOCK_MONOTONIC in nanoseconds, the clock behind arrivedNs. tv_sec is widened to 64 bits
// before the multiply, so the product cannot overflow a narrower time_t.
int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

namespace {

const QString mutterCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString castSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString castStream = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");

// GetCurrentState's monitors: ((connector, vendor, product, serial), modes, properties).
std::vector<QString> readConnectors(const QDBusArgument& arg) {
    std::vector<QString> connectors;
    arg.beginArray();
    while (!arg.atEnd()) {
        arg.beginStructure();
        QString connector, vendor, product, serial;
        arg.beginStructure();
        arg >> connector >> vendor >> product >> serial;
        arg.endStructure();
        arg.beginArray(); // modes: (id, width, height, refresh, preferred scale, scales, properties)
        while (!arg.atEnd()) {
            QString id;
            int width = 0, height = 0;
            double refresh = 0, scale = 0;
            QList<double> scales;
            QVariantMap properties;
            arg.beginStructure();
            arg >> id >> width >> height >> refresh >> scale >> scales >> properties;
            arg.endStructure();
        }
        arg.endArray();
        QVariantMap properties;
        arg >> properties;
        arg.endStructure();
        connectors.push_back(connector);
    }
    arg.endArray();
    return connectors;
}

// The logical monitors: (x, y, scale, transform, primary, [(connector, …)], properties).
std::vector<Monitor> readLogical(const QDBusArgument& arg) {
    std::vector<Monitor> monitors;
    arg.beginArray();
    while (!arg.atEnd()) {
        int x = 0, y = 0;
        double scale = 1;
        uint transform = 0;
        bool primary = false;
        std::vector<QString> names;
        arg.beginStructure();
        arg >> x >> y >> scale >> transform >> primary;
        arg.beginArray();
        while (!arg.atEnd()) {
            QString connector, vendor, product, serial;
            arg.beginStructure();
            arg >> connector >> vendor >> product >> serial;
            arg.endStructure();
            names.push_back(connector);
        }
        arg.endArray();
        QVariantMap properties;
        arg >> properties;
        arg.endStructure();
        for (const QString& name : names) monitors.push_back({name, QPoint(x, y)});
    }
    arg.endArray();
    return monitors;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Offers raw video in four 32-bit formats (BGRx by default), which is why keep can assume 4 bytes
// per pixel. Any size from 1x1 to 16384x16384 is accepted, with 1920x1080 preferred. The framerate
// is variable (0/1) and the maximum rate ranges from 1 to 1000. The pod lives in the caller's
// buffer and is valid only as long as that buffer.
const spa_pod* formatParam(spa_pod_builder* b) {
    spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
    spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
    spa_fraction anyRate = SPA_FRACTION(0, 1);
    // As many pictures as the compositor paints: no cap of ours in the way of the figures.
    spa_fraction maxRate = SPA_FRACTION(1000, 1);
    spa_fraction minRate = SPA_FRACTION(1, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&anyRate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
}

// Asks for 8 buffers (from 2 to 32), one data block each, in memfd or plain-pointer memory so
// MAP_BUFFERS can give keep a readable address. It also reserves room for a spa_meta_header, so
// keep can read the compositor's pts.
void bufferParams(spa_pod_builder* b, const spa_pod* params[2]) {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 32), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}

#pragma GCC diagnostic pop

} // namespace

std::vector<Monitor> currentMonitors(const QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
        QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("GetCurrentState"));
    // Blocks for up to ten seconds. An error reply, or a reply with fewer than three arguments,
    // gives an empty list. Argument 1 holds the physical monitors and argument 2 the logical ones.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 3) return {};
    const std::vector<QString> connectors = readConnectors(reply.arguments().at(1).value<QDBusArgument>());
    std::vector<Monitor> monitors = readLogical(reply.arguments().at(2).value<QDBusArgument>());
    // Only the monitors that are on (in both lists); each with its place on the desktop.
    std::erase_if(monitors, [&](const Monitor& m) {
        return std::find(connectors.begin(), connectors.end(), m.connector) == connectors.end();
    });
    return monitors;
}

// Owns the PipeWire objects of one cast. Each Stream is heap-allocated, so its address, used as
// callback data and for its listener hook, stays fixed while the vector grows.
struct MonitorCast::Loop {
    struct Stream {
        Loop* loop = nullptr;
        int monitor = 0;
        pw_stream* stream = nullptr;
        spa_hook listener{};
        int width = 0;
        int height = 0;
        bool rgb = false; ///< RGBx/RGBA (else BGRx/BGRA)
    };

    // Copied from MonitorCast before any stream connects, then read on the PipeWire thread.
    int step = 8;
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;

    std::mutex mutex; // guards frames
    // keep fills this on the PipeWire thread, and take empties it on the main thread.
    std::vector<CastFrame> frames;

    // The thread loop is stopped first, so no callback runs while the streams, core and context
    // are destroyed. The loop itself is destroyed last.
    ~Loop() {
        if (thread) pw_thread_loop_stop(thread);
        for (auto& s : streams)
            if (s->stream) pw_stream_destroy(s->stream);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (thread) pw_thread_loop_destroy(thread);
    }

    // Runs when a format is agreed; only then are the stream's width, height and channel order
    // known. Until it runs, width stays 0 and keep drops every buffer. It answers with the buffer
    // and meta params, built on its own stack buffer.
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* s = static_cast<Stream*>(data);
        if (!param || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || spa_format_video_raw_parse(param, &info) < 0)
            return;
        s->width = static_cast<int>(info.size.width);
        s->height = static_cast<int>(info.size.height);
        s->rgb = info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA;
        uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        bufferParams(&b, params);
        pw_stream_update_params(s->stream, params, 2);
    }

    static void onProcess(void* data) {
        auto* s = static_cast<Stream*>(data);
        // Every buffer dequeued in one call shares this one arrival stamp, taken before the loop.
        const int64_t arrived = monotonicNs();
        // Every picture counts (each is a moment of the screen): the older ones first.
        while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
            s->loop->keep(*s, *b->buffer, arrived);
            // Each buffer is handed straight back after sampling, because keep copies everything
            // it needs into the frame.
            pw_stream_queue_buffer(s->stream, b);
        }
    }

    void keep(Stream& s, const spa_buffer& buffer, int64_t arrived) {
        // Nothing can be sampled without an agreed format (width 0) or without any data plane.
        if (buffer.n_datas < 1 || s.width <= 0) return;
        const spa_data& d = buffer.datas[0];
        // A buffer without a picture (the pointer moved, or nothing new) says nothing of the screen.
        if (!d.data || !d.chunk || d.chunk->size == 0 ||
            (d.chunk->flags & static_cast<int32_t>(SPA_CHUNK_FLAG_CORRUPTED)) != 0)
            return;
        const auto width = static_cast<std::size_t>(s.width), height = static_cast<std::size_t>(s.height);
        // A stride of zero or less is taken as tightly packed 4-byte pixels: width 1920 gives 7680
        // bytes per row.
        const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : width * 4;
        // Nothing is read past the buffer, whatever the stream claims.
        if (stride < width * 4 || d.chunk->offset > d.maxsize || stride * height > d.maxsize - d.chunk->offset) return;
        const auto* base = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
        CastFrame frame;
        frame.monitor = s.monitor;
        frame.arrivedNs = arrived;
        // stampedNs stays 0 when the buffer carries no header metadata.
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header))))
            frame.stampedNs = header->pts;
        // Integer division drops any partial cell at the right and bottom edges: width 1921 with
        // step 8 gives 240 columns.
        frame.columns = s.width / step;
        frame.rows = s.height / step;
        frame.samples.resize(static_cast<std::size_t>(frame.columns * frame.rows));
        for (int r = 0; r < frame.rows; ++r) {
            const uint8_t* line = base + static_cast<std::size_t>(r * step + step / 2) * stride;
            for (int c = 0; c < frame.columns; ++c) {
                const uint8_t* p = line + static_cast<std::size_t>(c * step + step / 2) * 4;
                // In RGB order the red byte comes first, and in BGR order blue does. Green is byte
                // 1 either way, and byte 3 is ignored. The sample is packed as 0xRRGGBB.
                const uint32_t red = s.rgb ? p[0] : p[2], blue = s.rgb ? p[2] : p[0];
                frame.samples[static_cast<std::size_t>(r * frame.columns + c)] = (red << 16) | (p[1] << 8) | blue;
            }
        }
        // The lock is held only for the append, after sampling, so take never waits on the pixel
        // work.
        const std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
    }
};

MonitorCast::MonitorCast(int sampleStep) : step_(sampleStep), bus_(QDBusConnection::sessionBus()) {}

// The PipeWire side is destroyed first, and then Mutter is asked to stop the session. Nothing is
// sent when CreateSession never succeeded.
MonitorCast::~MonitorCast() {
    loop_.reset();
    if (!session_.isEmpty())
        bus_.call(QDBusMessage::createMethodCall(mutterCast, session_, castSession, QStringLiteral("Stop")),
                  QDBus::Block, 5'000);
}

// Matches the signal's object path against the stored stream paths to fill that target's slot in
// nodes_. A signal for any other path changes nothing.
void MonitorCast::onStreamAdded(uint nodeId, const QDBusMessage& message) {
    for (std::size_t i = 0; i < streamPaths_.size(); ++i)
        if (streamPaths_[i] == message.path()) nodes_[i] = nodeId;
}

bool MonitorCast::start(const std::vector<CastTarget>& targets, QString& error) {
    const QDBusMessage created =
        bus_.call(QDBusMessage::createMethodCall(mutterCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), mutterCast,
                                                 QStringLiteral("CreateSession"))
                      << QVariantMap{},
                  QDBus::Block, 10'000);
    if (created.type() != QDBusMessage::ReplyMessage) return error = created.errorMessage(), false;
    // Once set, session_ is what the destructor stops, even if a later step here fails.
    session_ = created.arguments().value(0).value<QDBusObjectPath>().path();
    // cursor-mode 0: the pointer stays out of the pictures.
    const QVariantMap properties{{QStringLiteral("cursor-mode"), QVariant::fromValue(0u)}};
    for (const CastTarget& target : targets) {
        QDBusMessage call;
        // An empty area records the whole monitor named by connector. Otherwise the area's logical
        // x, y, width and height are sent, and connector is not used.
        if (target.area.isEmpty()) {
            call = QDBusMessage::createMethodCall(mutterCast, session_, castSession, QStringLiteral("RecordMonitor"))
                   << target.connector << properties;
        } else {
            call = QDBusMessage::createMethodCall(mutterCast, session_, castSession, QStringLiteral("RecordArea"))
                   << target.area.x() << target.area.y() << target.area.width() << target.area.height() << properties;
        }
        const QDBusMessage recorded = bus_.call(call, QDBus::Block, 10'000);
        if (recorded.type() != QDBusMessage::ReplyMessage) return error = recorded.errorMessage(), false;
        streamPaths_.push_back(recorded.arguments().value(0).value<QDBusObjectPath>().path());
        nodes_.push_back(-1);
        // The signal is connected before Start is called. Its node ids reach onStreamAdded while
        // spinUntil runs the event loop below.
        bus_.connect(mutterCast, streamPaths_.back(), castStream, QStringLiteral("PipeWireStreamAdded"), this,
                     SLOT(onStreamAdded(uint, QDBusMessage)));
    }
    const QDBusMessage started =
        bus_.call(QDBusMessage::createMethodCall(mutterCast, session_, castSession, QStringLiteral("Start")),
                  QDBus::Block, 10'000);
    if (started.type() != QDBusMessage::ReplyMessage) return error = started.errorMessage(), false;
    // Runs short nested event loops (5 ms each) so the bus can deliver signals while start blocks.
    // It gives up after timeoutMs and returns a final check of done.
    const auto spinUntil = [](const auto& done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < timeoutMs) {
            QEventLoop wait;
            QTimer::singleShot(5, &wait, &QEventLoop::quit);
            wait.exec();
        }
        return done();
    };
    if (!spinUntil([&] { return std::ranges::none_of(nodes_, [](int64_t n) { return n < 0; }); }, 10'000))
        return error = QStringLiteral("Mutter named no PipeWire node for every stream"), false;

    static std::once_flag initialised;
    // pw_init runs once per process, however many casts are started.
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    loop_ = std::make_unique<Loop>();
    Loop& l = *loop_;
    l.step = step_;
    l.thread = pw_thread_loop_new("probe-cast", nullptr);
    l.context = pw_context_new(pw_thread_loop_get_loop(l.thread), nullptr, 0);
    // loop_ is already set at this point, so on failure its destructor cleans up whatever was
    // created.
    if (!l.context || pw_thread_loop_start(l.thread) < 0)
        return error = QStringLiteral("no PipeWire thread loop"), false;
    // The thread loop is already running, and PipeWire calls on its objects must hold its lock.
    // Creating the core and streams under the lock keeps callbacks off half-built streams.
    pw_thread_loop_lock(l.thread);
    l.core = pw_context_connect(l.context, nullptr, 0);
    bool connected = l.core != nullptr;
    // One static events table serves every stream; the Stream pointer passed as data tells the
    // callbacks apart.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = &Loop::onParamChanged;
        e.process = &Loop::onProcess;
        return e;
    }();
    // Stops after the first failed connect. That stream is still pushed into streams, so the Loop
    // destructor destroys it.
    for (std::size_t i = 0; connected && i < targets.size(); ++i) {
        auto s = std::make_unique<Loop::Stream>();
        s->loop = &l;
        // This index into targets is what CastFrame::monitor reports back.
        s->monitor = static_cast<int>(i);
        s->stream = pw_stream_new(l.core, "glimmerframe-probe",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        pw_stream_add_listener(s->stream, &s->listener, &events, s.get());
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1] = {formatParam(&b)};
        // Connects to the node Mutter named for this target. MAP_BUFFERS makes d.data a readable
        // address in keep.
        connected =
            pw_stream_connect(s->stream, PW_DIRECTION_INPUT, static_cast<uint32_t>(nodes_[i]),
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                              params, 1) == 0;
        l.streams.push_back(std::move(s));
    }
    pw_thread_loop_unlock(l.thread);
    if (!connected) return error = QStringLiteral("could not connect to the session's PipeWire"), false;
    return true;
}

void MonitorCast::setActive(bool active) {
    // Does nothing until start has built the loop.
    if (!loop_) return;
    pw_thread_loop_lock(loop_->thread);
    for (auto& s : loop_->streams) pw_stream_set_active(s->stream, active);
    pw_thread_loop_unlock(loop_->thread);
}

std::vector<CastFrame> MonitorCast::take() {
    if (!loop_) return {};
    const std::lock_guard lock(loop_->mutex);
    // The lock is held while an empty vector is swapped in. The callback then appends to the fresh
    // list, and the caller gets every frame gathered so far, in arrival order.
    return std::exchange(loop_->frames, {});
}

} // namespace probe
