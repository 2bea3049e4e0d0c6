/*
 * Binds a desktop shortcut that runs a program with --toolbar, either by writing a GNOME custom
 * keybinding with the gsettings command or by composing a sway bindsym line. Each gsettings use is
 * a Steps chain: gsettings processes run one after another on the event loop, each step seeing the
 * trimmed output of those before it, and the chain ends in one callback. The other helpers convert
 * between gsettings' quoted output, preset key codes and each desktop's accelerator and command
 * forms.
 */
#include "app/tray/DesktopShortcutBinding.h"

#include <memory>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "core/HotkeyPreset.h"

namespace DesktopShortcutBinding {

namespace {

const QString listSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString listKey = QStringLiteral("custom-keybindings");

// A relocatable schema, which gsettings addresses as SCHEMA:PATH; path is the entry this code adds
// to the custom keybinding list.
QString entrySchema() {
    return QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + QLatin1String(path);
}

// One gsettings run after another, asynchronously; each step's arguments may depend on what the
// earlier ones printed. Stops at the first failure. Owned by the context.
class Steps final : public QObject {
public:
    using Step = std::function<QStringList(const QStringList& printed)>;
    using Done = std::function<void(bool ok, const QStringList& printed, const QString& error)>;

    // Parented to context, so the job and its processes are destroyed with it.
    Steps(QObject* context, std::vector<Step> steps, Done done)
        : QObject(context), steps_(std::move(steps)), done_(std::move(done)) {}

    void next() {
        // Running past the last step is success, and printed then holds one trimmed output per
        // step, in order.
        if (index_ == steps_.size()) return finish(true, {});
        const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (gsettings.isEmpty()) return finish(false, QStringLiteral("The gsettings command is not installed."));
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // A crash or a non-zero exit ends the chain with gsettings' error output, or with a
        // generic text when it printed none. Otherwise the output is kept and the next step
        // starts.
        connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            const QString out = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
            if (status != QProcess::NormalExit || code != 0) {
                const QString error = QString::fromUtf8(process->readAllStandardError()).trimmed();
                return finish(false, error.isEmpty() ? QStringLiteral("gsettings failed.") : error);
            }
            printed_ << out;
            ++index_;
            next();
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            // A failed start never emits finished, so it is handled here; other errors, such as a
            // crash, arrive through finished.
            if (error != QProcess::FailedToStart) return;
            process->deleteLater();
            finish(false, QStringLiteral("gsettings could not be started."));
        });
        // The step's function runs only now, so it can use what the earlier steps printed.
        process->start(gsettings, steps_[index_](printed_));
    }

private:
    void finish(bool ok, const QString& error) {
        // Every call after the first is a no-op, so done runs once.
        if (finished_) return;
        finished_ = true;
        // done and printed are taken into locals before deleteLater, so the callback uses values
        // that do not depend on this object.
        const Done done = std::move(done_);
        const QStringList printed = printed_;
        deleteLater();
        if (done) done(ok, printed, error);
    }

    std::vector<Step> steps_;
    Done done_;
    QStringList printed_;
    std::size_t index_ = 0;
    bool finished_ = false;
};

// The first step starts on a later turn of the event loop, so done never runs inside the caller.
void run(QObject* context, std::vector<Steps::Step> steps, Steps::Done done) {
    auto* job = new Steps(context, std::move(steps), std::move(done));
    QMetaObject::invokeMethod(
        job, [job] { job->next(); }, Qt::QueuedConnection);
}

QStringList fixed(QStringList arguments) { return arguments; }

// gsettings prints strings in single quotes, with \' and \\ escaped.
QString unquoted(const QString& printed) {
    // Example: 'it\'s' loses its outer quotes and becomes it's. Text without both outer quotes is
    // only trimmed and unescaped.
    QString text = printed.trimmed();
    if (text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\'')) text = text.mid(1, text.size() - 2);
    text.replace(QStringLiteral("\\'"), QStringLiteral("'"));
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return text;
}

} // namespace

// A key code that no preset has gives an empty string. Modifiers go in the order Control, Shift,
// Alt, Super: Ctrl and Shift with a preset whose key character is '4' give <Control><Shift>4, and
// a preset without a character names Print.
QString gnomeAccelerator(std::uint32_t keyCode, std::uint32_t modifiers) {
    for (const HotkeyPreset preset : HotkeyPreset::allCases()) {
        if (preset.keyCode() != keyCode) continue;
        QString accelerator;
        if (modifiers & HotkeyPreset::ctrlKey) accelerator += QStringLiteral("<Control>");
        if (modifiers & HotkeyPreset::shiftKey) accelerator += QStringLiteral("<Shift>");
        if (modifiers & HotkeyPreset::altKey) accelerator += QStringLiteral("<Alt>");
        if (modifiers & HotkeyPreset::superKey) accelerator += QStringLiteral("<Super>");
        const char key = preset.keyCharacter();
        return accelerator + (key ? QString(QChar::fromLatin1(key)) : QStringLiteral("Print"));
    }
    return {};
}

// Turns a GNOME accelerator into a readable one: <Primary><Shift>a becomes Ctrl+Shift+A. Bracketed
// names match without regard to case, and an unknown one is shown as written. A one-character key
// is upper-cased, while a longer name such as Print stays as it is.
QString displayName(const QString& accelerator) {
    // GNOME writes each modifier in angle brackets before the key; <Primary> is Control.
    static const std::pair<const char*, const char*> modifiers[] = {
        {"control", "Ctrl"}, {"primary", "Ctrl"}, {"ctrl", "Ctrl"}, {"shift", "Shift"},
        {"alt", "Alt"},      {"super", "Super"},  {"meta", "Meta"}, {"hyper", "Hyper"}};
    QStringList parts;
    QString rest = accelerator;
    while (rest.startsWith(QLatin1Char('<'))) {
        const qsizetype end = rest.indexOf(QLatin1Char('>'));
        // An unclosed bracket ends the scan, and the rest, bracket included, is shown as the key.
        if (end < 0) break;
        const QString name = rest.mid(1, end - 1).toLower();
        QString shown = rest.mid(1, end - 1);
        for (const auto& [gnome, person] : modifiers)
            if (name == QLatin1String(gnome)) shown = QLatin1String(person);
        parts << shown;
        rest = rest.mid(end + 1);
    }
    if (!rest.isEmpty()) parts << (rest.size() == 1 ? rest.toUpper() : rest);
    return parts.join(QLatin1Char('+'));
}

QString command(const QString& program) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    QString quoted = program;
    // A path of only letters, digits and _./+- goes in bare. Any other path is single-quoted with
    // each quote written '\'', so /opt/my app becomes '/opt/my app' --toolbar.
    if (!plain.match(program).hasMatch()) {
        quoted.replace(u'\'', QStringLiteral("'\\''"));
        quoted = u'\'' + quoted + u'\'';
    }
    return quoted + QStringLiteral(" --toolbar");
}

QString swayCommand(const QString& program) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (plain.match(program).hasMatch()) return program + QStringLiteral(" --toolbar");
    // sway reads its configuration's quotes itself (a shell's '\'' does not survive it) and
    // expands $names: the path in double quotes, with what is special inside them escaped.
    QString quoted;
    for (const QChar c : program) {
        // Backslash, double quote, dollar and backtick get a backslash: /opt/a$b becomes
        // "/opt/a\$b" --toolbar.
        if (c == u'\\' || c == u'"' || c == u'$' || c == u'`') quoted += u'\\';
        quoted += c;
    }
    return u'"' + quoted + QStringLiteral("\" --toolbar");
}

// The same preset lookup as gnomeAccelerator, empty for an unknown key code; Super, Shift and key
// '4' give Mod4+Shift+4.
QString swayKeys(std::uint32_t keyCode, std::uint32_t modifiers) {
    for (const HotkeyPreset preset : HotkeyPreset::allCases()) {
        if (preset.keyCode() != keyCode) continue;
        // In the order sway's own configuration writes them ("$mod+Shift+4"); letters as their
        // lower-case key names.
        QStringList parts;
        if (modifiers & HotkeyPreset::superKey) parts << QStringLiteral("Mod4");
        if (modifiers & HotkeyPreset::ctrlKey) parts << QStringLiteral("Ctrl");
        if (modifiers & HotkeyPreset::altKey) parts << QStringLiteral("Mod1");
        if (modifiers & HotkeyPreset::shiftKey) parts << QStringLiteral("Shift");
        const char key = preset.keyCharacter();
        parts << (key ? QString(QChar::fromLatin1(key)) : QStringLiteral("Print"));
        return parts.join(u'+');
    }
    return {};
}

QString line(const QString& desktop, std::uint32_t keyCode, std::uint32_t modifiers, const QString& program) {
    // sway's bindsym (Hyprland, though built like it once, writes its bindings otherwise).
    if (desktop.contains(QLatin1String("sway"), Qt::CaseInsensitive) ||
        desktop.contains(QLatin1String("wlroots"), Qt::CaseInsensitive))
        return QStringLiteral("bindsym %1 exec %2").arg(swayKeys(keyCode, modifiers), swayCommand(program));
    // Any desktop name without sway or wlroots, matched case-insensitively, gets the GNOME form,
    // such as <Control><Shift>4: prog --toolbar.
    return QStringLiteral("%1: %2").arg(gnomeAccelerator(keyCode, modifiers), command(program));
}

QStringList parseStringArray(const QString& printed) {
    QStringList items;
    // Finds each single-quoted item, with backslash escapes allowed, and puts the quotes back so
    // unquoted can strip and unescape it. ['/a/', 'b\'c'] gives /a/ and b'c, and output with no
    // quoted item gives an empty list.
    static const QRegularExpression item(QStringLiteral(R"('((?:[^'\\]|\\.)*)')"));
    for (auto it = item.globalMatch(printed); it.hasNext();) items << unquoted(u'\'' + it.next().captured(1) + u'\'');
    return items;
}

QString stringArray(const QStringList& items) {
    QStringList quoted;
    for (QString item : items) {
        // Backslashes are doubled before quotes are escaped; in the other order, the backslash
        // added for a quote would be doubled too. The item a'b becomes ['a\'b'].
        item.replace(u'\\', QStringLiteral("\\\\"));
        item.replace(u'\'', QStringLiteral("\\'"));
        quoted << u'\'' + item + u'\'';
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

void available(QObject* context, std::function<void(bool)> done) {
    // The schema alone says little: GNOME's settings are installed on many other desktops too.
    // The keys are GNOME's only where its media-keys daemon, which runs them, is on the bus.
    QDBusMessage hasOwner =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner.setArguments({QString::fromLatin1(mediaKeysDaemon)});
    // The call has a five-second timeout. The watcher and the handler belong to context, so
    // nothing is reported once context is gone.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(hasOwner, 5'000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [context, done = std::move(done)](QDBusPendingCallWatcher* call) mutable {
                         call->deleteLater();
                         const QDBusPendingReply<bool> reply = *call;
                         // A failed call counts as unavailable, the same as no owner.
                         if (reply.isError() || !reply.value()) return done(false);
                         run(context, {[](const QStringList&) { return fixed({QStringLiteral("list-schemas")}); }},
                             [done = std::move(done)](bool ok, const QStringList& printed, const QString&) {
                                 // list-schemas prints one schema per line, and the media-keys
                                 // schema must be one whole line.
                                 done(ok && !printed.isEmpty() && printed.first().split(u'\n').contains(listSchema));
                             });
                     });
}

void read(QObject* context, std::function<void(std::optional<Bound>)> done) {
    // Reads the list, then our entry's binding and command. A failed step or a list without path
    // gives nullopt; otherwise Bound gets the binding, then the command, both unquoted.
    run(context,
        {[](const QStringList&) {
             return fixed({QStringLiteral("get"), listSchema, listKey});
         },
         [](const QStringList&) {
             return fixed({QStringLiteral("get"), entrySchema(), QStringLiteral("binding")});
         },
         [](const QStringList&) {
             return fixed({QStringLiteral("get"), entrySchema(), QStringLiteral("command")});
         }},
        [done = std::move(done)](bool ok, const QStringList& printed, const QString&) {
            if (!ok || printed.size() != 3 || !parseStringArray(printed[0]).contains(QLatin1String(path)))
                return done(std::nullopt);
            done(Bound{unquoted(printed[1]), unquoted(printed[2])});
        });
}

void bind(const QString& accelerator, const QString& command, QObject* context, std::function<void(QString)> done) {
    // Only the last step uses what the first one printed; the name, command and binding are set in
    // between. done gets an empty string on success, else the failing step's error. A failure
    // before the last step leaves the list as it was.
    run(context,
        {[](const QStringList&) {
             return fixed({QStringLiteral("get"), listSchema, listKey});
         },
         [](const QStringList&) {
             return fixed({QStringLiteral("set"), entrySchema(), QStringLiteral("name"),
                           QStringLiteral("Glimmerframe capture toolbar")});
         },
         [command](const QStringList&) {
             return fixed({QStringLiteral("set"), entrySchema(), QStringLiteral("command"), command});
         },
         [accelerator](const QStringList&) {
             return fixed({QStringLiteral("set"), entrySchema(), QStringLiteral("binding"), accelerator});
         },
         // Our entry joins the list last, once it is complete; every other entry stays.
         [](const QStringList& printed) {
             QStringList entries = parseStringArray(printed.value(0));
             // The printed list ['/x/'] becomes ['/x/', path], and a list already holding path is
             // written back unchanged.
             if (!entries.contains(QLatin1String(path))) entries << QLatin1String(path);
             return fixed({QStringLiteral("set"), listSchema, listKey, stringArray(entries)});
         }},
        [done = std::move(done)](bool ok, const QStringList&, const QString& error) { done(ok ? QString() : error); });
}

void unbind(QObject* context, std::function<void(QString)> done) {
    // path leaves the list before its keys are reset, so the list never names a half-reset entry.
    // If writing the list fails, the keys stay as they were.
    run(context,
        {[](const QStringList&) {
             return fixed({QStringLiteral("get"), listSchema, listKey});
         },
         [](const QStringList& printed) {
             QStringList entries = parseStringArray(printed.value(0));
             entries.removeAll(QLatin1String(path));
             return fixed({QStringLiteral("set"), listSchema, listKey, stringArray(entries)});
         },
         [](const QStringList&) {
             return fixed({QStringLiteral("reset"), entrySchema(), QStringLiteral("binding")});
         },
         [](const QStringList&) {
             return fixed({QStringLiteral("reset"), entrySchema(), QStringLiteral("command")});
         },
         [](const QStringList&) {
             return fixed({QStringLiteral("reset"), entrySchema(), QStringLiteral("name")});
         }},
        [done = std::move(done)](bool ok, const QStringList&, const QString& error) { done(ok ? QString() : error); });
}

} // namespace DesktopShortcutBinding
