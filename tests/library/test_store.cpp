// The library on SQLite: where --db points, the schema and its migration,
// the queries, curves written twice or in pieces, figures that arrive late,
// import of workbooks (this project's and openpyxl's) and CSV logs, grading
// rules, and export back to the files import reads.

#include "Checks.h"
#include "Synthetic.h"

#include "discharge/TestModel.h"
#include "library/Export.h"
#include "library/Grading.h"
#include "library/Import.h"
#include "modbus/Reading.h"
#include "reader/RecordingFile.h"
#include "recording/RecordLayout.h"
#include "recording/WorkbookRecording.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace eload;
using namespace eload::library;
using discharge::Sample;

namespace {

std::unique_ptr<Store> openStore(const QString& path)
{
    auto store = Store::open(std::get<DatabaseLocation>(parseLocation(path)));
    if (auto* f = failureOf(store)) qFatal("%s", qPrintable(f->message));
    return std::move(std::get<std::unique_ptr<Store>>(store));
}

template <typename T> T valueOf(Result<T> r)
{
    if (auto* f = failureOf(r)) qFatal("%s", qPrintable(f->message));
    return std::move(std::get<T>(r));
}

TestHeader header(const QString& cell, const QString& type, qint64 start)
{
    TestHeader h;
    h.uuid = QUuid::createUuid();
    h.cell = {cell, type, 2.5};
    h.station = QStringLiteral("bench-1");
    h.port = QStringLiteral("/dev/ttyUSB0");
    h.address = 1;
    h.startMsecs = start;
    return h;
}

// A finished test with its curve, as the writer leaves it.
qint64 storeTest(Store& store, const TestHeader& h, const std::vector<Sample>& samples)
{
    const qint64 id = valueOf(store.ensureTest(h));
    valueOf(store.appendSamples(id, 0, samples));
    const discharge::Summary s = discharge::summarize(samples);
    if (store.storeFigures(id, s, true, stateOfHealth(s, h.cell), s.endMsecs)) qFatal("figures");
    return id;
}

QList<qint64> idsOf(const std::vector<TestRecord>& records)
{
    QList<qint64> ids;
    for (const TestRecord& r : records)
        ids << r.id;
    return ids;
}

// The panel's own recording of readings made from the samples' registers.
void writeProjectWorkbook(const QString& path, const std::vector<Sample>& samples)
{
    WorkbookRecording recording;
    QVERIFY(!recording.start(fileBooks(path)));
    for (const Sample& s : samples) {
        modbus::RegisterBlock raw{};
        raw[modbus::RegCurrent] = std::uint16_t(std::lround(s.current * 100));
        raw[modbus::RegVoltage] = std::uint16_t(std::lround(s.voltage * 100));
        raw[modbus::RegPower] = std::uint16_t(std::lround(s.power * 100));
        const auto c = std::uint32_t(std::llround(s.capacityAh * 1000));
        const auto e = std::uint32_t(std::llround(s.energyWh * 1000));
        raw[modbus::RegCapacityHigh] = std::uint16_t(c >> 16);
        raw[modbus::RegCapacityLow] = std::uint16_t(c);
        raw[modbus::RegEnergyHigh] = std::uint16_t(e >> 16);
        raw[modbus::RegEnergyLow] = std::uint16_t(e);
        raw[modbus::RegResistance] = s.resistanceMilliohm;
        raw[modbus::RegTemperature] = s.temperatureC;
        raw[modbus::RegSeconds] = std::uint16_t(s.dischargeSeconds % 60);
        raw[modbus::RegMinutes] = std::uint16_t(s.dischargeSeconds / 60 % 60);
        raw[modbus::RegHours] = std::uint16_t(s.dischargeSeconds / 3600);
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(s.msecs);
        QVERIFY(!recording.append(rowFromReading(modbus::readingFromRegisters(raw, t), t)));
    }
    QVERIFY(!recording.save());
}

// What import must have stored: the model's cut of the file as the reader reads it.
void checkImported(Store& store, const QString& path, const ImportOutcome& o)
{
    const auto read = reader::readRecording(path);
    QVERIFY(std::holds_alternative<reader::Recording>(read));
    const auto& curve = std::get<reader::Recording>(read).curves.at(0);
    std::vector<discharge::RecordedDischarge> loaded;
    for (const auto& d : discharge::dischargesOf(curve.samples, curve.hasStatus))
        if (d.summary.loadOnSamples > 0) loaded.push_back(d);
    QCOMPARE(o.ids.size(), qsizetype(loaded.size()));
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const auto record = valueOf(store.byId(o.ids[qsizetype(i)]));
        QVERIFY(record && record->finished && record->source);
        QCOMPARE(record->source->index, int(i));
        QCOMPARE(record->summary.capacityAh, loaded[i].summary.capacityAh);
        QCOMPARE(record->summary.samples, loaded[i].summary.samples);
        QCOMPARE(record->startMsecs(), loaded[i].summary.startMsecs);
        const auto first = curve.samples.begin() + qsizetype(loaded[i].first);
        testing::compareSamples(
            valueOf(store.curve(record->id)),
            std::vector<Sample>(first, curve.samples.begin() + qsizetype(loaded[i].last) + 1));
    }
}

} // namespace

class TestStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
        qunsetenv("ELOAD_DB");
    }

    void locations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");  // displayText, or the failure's words
        QTest::addColumn<QString>("fields"); // host|port|user|database|connect options
        QTest::newRow("default") << QString()
                                 << path(QStringLiteral("data/eload-panel/tests.sqlite"))
                                 << QString();
        QTest::newRow("file") << QStringLiteral("/srv/lab.sqlite")
                              << QStringLiteral("/srv/lab.sqlite") << QString();
        QTest::newRow("full URL")
            << QStringLiteral("postgresql://station:s3cr%40t@db.lab:5433/tests?sslmode=require")
            << QStringLiteral("postgresql://station:***@db.lab:5433/tests?sslmode=require")
            << QStringLiteral("db.lab|5433|station|tests|sslmode='require'");
        QTest::newRow("socket as host")
            << QStringLiteral("postgresql://station@%2Fvar%2Frun%2Fpostgresql/tests")
            << QStringLiteral("postgresql://station@/tests?host=/var/run/postgresql")
            << QStringLiteral("/var/run/postgresql|-1|station|tests|");
        QTest::newRow("service only")
            << QStringLiteral("postgres://?service=lab")
            << QStringLiteral("postgresql://?service=lab") << QStringLiteral("|-1|||service='lab'");
        QTest::newRow("fields as parameters")
            << QStringLiteral("postgresql:///?host=/tmp/s&user=u&dbname=d&port=6000&password=pw"
                              "&application_name=it's")
            << QStringLiteral("postgresql://u:***@:6000/d?host=/tmp/s&application_name=it's")
            << QStringLiteral("/tmp/s|6000|u|d|application_name='it\\'s'");
        QTest::newRow("bad port") << QStringLiteral("postgresql://u:pw@h/db?port=99999")
                                  << QStringLiteral("no port number") << QString();
        QTest::newRow("unknown parameter")
            << QStringLiteral("postgresql://h/db?colour=red")
            << QStringLiteral("unknown connection parameter colour") << QString();
        QTest::newRow("two hosts") << QStringLiteral("postgresql://u:pw@h1,h2/db")
                                   << QStringLiteral("not a PostgreSQL URL") << QString();
        QTest::newRow("semicolon") << QStringLiteral("postgresql://h/db?options=-c%3Bx")
                                   << QStringLiteral("';' is not allowed") << QString();
        QTest::newRow("other scheme")
            << QStringLiteral("mysql://u:pw@h/db") << QStringLiteral("not a database") << QString();
    }
    void locations()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, fields);
        const auto parsed = parseLocation(text);
        if (auto* f = failureOf(parsed)) {
            QVERIFY2(fields.isEmpty() && f->message.contains(shown), qPrintable(f->message));
            QVERIFY2(!f->message.contains(QLatin1String("pw@")), qPrintable(f->message));
            return;
        }
        const auto& l = std::get<DatabaseLocation>(parsed);
        QCOMPARE(l.displayText(), shown);
        if (fields.isEmpty()) {
            QCOMPARE(l.kind, DatabaseLocation::Kind::Sqlite);
            return;
        }
        const QStringList f = fields.split(u'|');
        QCOMPARE(l.host, f[0]);
        QCOMPARE(l.port, f[1].toInt());
        QCOMPARE(l.user, f[2]);
        QCOMPARE(l.database, f[3]);
        QVERIFY2(l.connectOptions().startsWith(f[4]), qPrintable(l.connectOptions()));
        QVERIFY(l.connectOptions().contains(QLatin1String("connect_timeout='10'")));
        QVERIFY(!l.key().contains(QLatin1String("s3cr")));
    }

    void passwordsMasked()
    {
        QCOMPARE(withoutPassword(QStringLiteral("FATAL: user x with hunter2 at "
                                                "postgresql://x:hunter2@h/db?password=p"),
                                 QStringLiteral("hunter2")),
                 QStringLiteral("FATAL: user x with *** at postgresql://x:***@h/db?password=***"));
    }

    void schemaNewAndNewer() { testing::checkNewAndNewerSchema(parseLocationOf("new.sqlite")); }
    void schemaFromVersion1() { testing::checkUpgradeFromVersion1(parseLocationOf("v1.sqlite")); }

    void listFilters_data()
    {
        QTest::addColumn<TestFilter>("filter");
        QTest::addColumn<QList<int>>("expected"); // indexes into the tests stored below
        const qint64 day = 86'400'000, t0 = 1'772'712'000'000; // 2026-03-05 12:00 UTC
        QTest::newRow("all") << TestFilter{} << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("cell glob")
            << TestFilter{QStringLiteral("a1*"), {}, {}, {}, {}, {}} << QList<int>{0, 1};
        QTest::newRow("a % is no wildcard")
            << TestFilter{QStringLiteral("*%*"), {}, {}, {}, {}, {}} << QList<int>{4};
        QTest::newRow("one character")
            << TestFilter{QStringLiteral("A?"), {}, {}, {}, {}, {}} << QList<int>{0, 2};
        QTest::newRow("type, any case")
            << TestFilter{{}, QStringLiteral("LIFEPO4"), {}, {}, {}, {}} << QList<int>{3};
        QTest::newRow("since") << TestFilter{{}, {}, t0 + 2 * day, {}, {}, {}}
                               << QList<int>{2, 3, 4};
        QTest::newRow("since and until")
            << TestFilter{{}, {}, t0 + day, t0 + 3 * day, {}, {}} << QList<int>{1, 2};
        QTest::newRow("grade") << TestFilter{{}, {}, {}, {}, QStringLiteral("B"), {}}
                               << QList<int>{1, 3};
        QTest::newRow("type and grade")
            << TestFilter{{}, QStringLiteral("18650 li-ion"), {}, {}, QStringLiteral("B"), {}}
            << QList<int>{1};
    }
    void listFilters()
    {
        QFETCH(TestFilter, filter);
        QFETCH(QList<int>, expected);
        auto store = openStore(path(QStringLiteral("filters.sqlite")));
        QList<qint64> ids;
        const auto existing = valueOf(store->list({}));
        if (existing.empty()) {
            const qint64 day = 86'400'000, t0 = 1'772'712'000'000;
            const QStringList cells = {"A1", "a17", "A2", "B1", "50%-x"};
            const QStringList types = {"18650 Li-ion", "18650 Li-ion", "18650 Li-ion", "LiFePO4",
                                       "21700"};
            const QStringList grades = {"A", "B", "", "B", "C"};
            for (int i = 0; i < 5; ++i) {
                const auto samples =
                    testing::syntheticDischarge({20, unsigned(i), t0 + i * day, 500, true});
                const qint64 id =
                    storeTest(*store, header(cells[i], types[i], t0 + i * day), samples);
                QVERIFY(!store->storeGrade(id, grades[i]));
            }
        }
        const auto all = idsOf(valueOf(store->list({})));
        QList<qint64> want;
        for (int i : expected)
            want << all[i];
        QCOMPARE(idsOf(valueOf(store->list(filter))), want);
        TestFilter byIds;
        byIds.ids = {all[4], all[0]};
        QCOMPARE(idsOf(valueOf(store->list(byIds))), (QList<qint64>{all[0], all[4]}));
    }

    // Every field back as stored; a table's list reads only its own.
    void recordRoundTrip()
    {
        auto store = openStore(path(QStringLiteral("fields.sqlite")));
        TestHeader h = header(QStringLiteral("F1"), QStringLiteral("21700"), 1'772'719'200'000);
        h.presets = {1.5, 2.75, 120.0};
        h.address = 7;
        const Source source{QStringLiteral("/data/f1.xlsx"), QByteArray(32, '\x5a'), 3};
        const qint64 id = valueOf(store->ensureTest(h, source));
        discharge::Summary s;
        s.startMsecs = h.startMsecs + 1;
        s.endMsecs = h.startMsecs + 9'000'000;
        s.startMonotonicMsecs = 11;
        s.endMonotonicMsecs = 9'000'011;
        s.durationSeconds = 8999.5;
        s.capacityAh = 2.345;
        s.energyWh = 8.765;
        s.baseCapacityAh = 0.125;
        s.baseEnergyWh = 0.5;
        s.baseSeconds = 17;
        s.averageVoltage = 3.7378;
        s.lowestVoltage = 2.95;
        s.averageCurrent = 0.938;
        s.averagePower = 3.506;
        s.highestTemperatureC = 41;
        s.resistanceMilliohm = 52;
        s.countsDisagree = true;
        s.gaps = 2;
        s.gapSeconds = 3.5;
        s.missedPolls = 9;
        s.end = discharge::EndReason::Otp;
        s.samples = 18'000;
        s.loadOnSamples = 17'990;
        QVERIFY(!store->storeFigures(id, s, true, 0.938, 77));
        QVERIFY(!store->storeGrade(id, QStringLiteral("B")));

        const TestRecord r = valueOf(store->byId(id)).value();
        QCOMPARE(r.header.uuid, h.uuid);
        QCOMPARE(r.header.cell.name, h.cell.name);
        QCOMPARE(r.header.cell.type, h.cell.type);
        QCOMPARE(r.header.cell.ratedAh, h.cell.ratedAh);
        QCOMPARE(r.header.station, h.station);
        QCOMPARE(r.header.port, h.port);
        QCOMPARE(r.header.address, h.address);
        QCOMPARE(r.header.presets.currentA, h.presets.currentA);
        QCOMPARE(r.header.presets.cutoffV, h.presets.cutoffV);
        QCOMPARE(r.header.presets.powerW, h.presets.powerW);
        const discharge::Summary& b = r.summary;
        QCOMPARE(b.startMsecs, s.startMsecs);
        QCOMPARE(b.endMsecs, s.endMsecs);
        QCOMPARE(b.startMonotonicMsecs, s.startMonotonicMsecs);
        QCOMPARE(b.endMonotonicMsecs, s.endMonotonicMsecs);
        for (const auto& [got, want] : {std::pair{b.durationSeconds, s.durationSeconds},
                                        {b.capacityAh, s.capacityAh},
                                        {b.energyWh, s.energyWh},
                                        {b.baseCapacityAh, s.baseCapacityAh},
                                        {b.baseEnergyWh, s.baseEnergyWh},
                                        {b.baseSeconds, s.baseSeconds},
                                        {b.averageVoltage, s.averageVoltage},
                                        {b.lowestVoltage, s.lowestVoltage},
                                        {b.averageCurrent, s.averageCurrent},
                                        {b.averagePower, s.averagePower},
                                        {b.gapSeconds, s.gapSeconds}})
            QCOMPARE(got, want);
        QCOMPARE(b.highestTemperatureC, s.highestTemperatureC);
        QCOMPARE(b.resistanceMilliohm, s.resistanceMilliohm);
        QCOMPARE(b.countsDisagree, true);
        QCOMPARE(b.gaps, s.gaps);
        QCOMPARE(b.missedPolls, s.missedPolls);
        QCOMPARE(b.end, s.end);
        QCOMPARE(b.samples, s.samples);
        QCOMPARE(b.loadOnSamples, s.loadOnSamples);
        QVERIFY(r.finished);
        QCOMPARE(r.updatedMsecs, qint64(77));
        QCOMPARE(r.stateOfHealth, std::optional<double>(0.938));
        QCOMPARE(r.grade, QStringLiteral("B"));
        QVERIFY(r.source);
        QCOMPARE(r.source->file, source.file);
        QCOMPARE(r.source->sha256, source.sha256);
        QCOMPARE(r.source->index, source.index);

        const auto table = valueOf(store->list({}, ListDetail::Table));
        QCOMPARE(table.size(), std::size_t(1));
        const TestRecord& t = table.front();
        QCOMPARE(t.header.cell.name, h.cell.name);
        QCOMPARE(t.summary.capacityAh, s.capacityAh);
        QCOMPARE(t.summary.flagKeys(), s.flagKeys());
        QCOMPARE(t.stateOfHealth, r.stateOfHealth);
        QCOMPARE(t.state(78), TestState::Finished);
        QCOMPARE(t.startMsecs(), r.startMsecs());
        QVERIFY(t.header.station.isEmpty() && !t.source); // not read
    }

    void findAndRemove()
    {
        auto store = openStore(path(QStringLiteral("find.sqlite")));
        const TestHeader h = header(QStringLiteral("C3"), QStringLiteral("18650 Li-ion"), 1000);
        const qint64 id = storeTest(*store, h, testing::syntheticDischarge({50, 2}));
        QCOMPARE(valueOf(store->find(QString::number(id)))->header.uuid, h.uuid);
        QCOMPARE(valueOf(store->find(h.uuid.toString()))->id, id);
        QVERIFY(!valueOf(store->find(QStringLiteral("9999"))));
        QVERIFY(failureOf(store->find(QStringLiteral("C3"))));
        QVERIFY(!store->beginWrite());
        QVERIFY(valueOf(store->remove(id)));
        QVERIFY(!store->commit());
        QVERIFY(!valueOf(store->byId(id)));
        QVERIFY(valueOf(store->curve(id)).empty());
        QVERIFY(!valueOf(store->remove(id)));
    }

    // Batches written twice, overlapping or after a hole; compaction keeps the curve.
    void curveInPieces()
    {
        auto store = openStore(path(QStringLiteral("pieces.sqlite")));
        const auto samples = testing::syntheticDischarge({6000, 4});
        const qint64 id = valueOf(store->ensureTest(header("D4", "18650 Li-ion", 0)));
        const auto part = [&](std::size_t from, std::size_t n) {
            return std::span(samples).subspan(from, n);
        };
        for (std::size_t at = 0; at < 5000; at += 7)
            QCOMPARE(valueOf(store->appendSamples(id, qint64(at),
                                                  part(at, std::min<std::size_t>(7, 5000 - at)))),
                     qint64(std::min<std::size_t>(at + 7, 5000)));
        QCOMPARE(valueOf(store->appendSamples(id, 0, part(0, 100))), qint64(5000)); // again
        QCOMPARE(valueOf(store->appendSamples(id, 4990, part(4990, 1010))), qint64(6000));
        testing::compareSamples(valueOf(store->curve(id)), samples);
        QVERIFY(valueOf(store->compactCurve(id)) > 700);
        testing::compareSamples(valueOf(store->curve(id)), samples);
        QSqlQuery q(store->database());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM curve_chunks")) && q.next());
        QCOMPARE(q.value(0).toInt(), 2); // 4096 + 1904
        QCOMPARE(valueOf(store->compactCurve(id)), 0);

        // A hole stays a hole: the samples after it are kept where they belong.
        const qint64 other = valueOf(store->ensureTest(header("D5", "18650 Li-ion", 0)));
        valueOf(store->appendSamples(other, 0, part(0, 10)));
        QCOMPARE(valueOf(store->appendSamples(other, 20, part(20, 10))), qint64(30));
        QCOMPARE(valueOf(store->compactCurve(other)), 0);
        QCOMPARE(valueOf(store->curve(other)).size(), std::size_t(20));
    }

    // A replay may bring figures older than those stored: they change nothing.
    void lateFigures()
    {
        auto store = openStore(path(QStringLiteral("late.sqlite")));
        const TestHeader h = header("E1", "18650 Li-ion", 0);
        const auto samples = testing::syntheticDischarge({100, 9});
        const qint64 id = valueOf(store->ensureTest(h));
        discharge::TestModel model;
        std::vector<discharge::Summary> figures;
        for (const Sample& s : samples) {
            model.take(s);
            figures.push_back(model.summary());
        }
        QVERIFY(!store->storeFigures(id, figures[60], false, {}, 1));
        QVERIFY(!store->storeFigures(id, figures[30], false, {}, 2));
        QCOMPARE(valueOf(store->byId(id))->summary.samples, 61);
        QVERIFY(!store->storeFigures(id, figures[99], true, 0.5, 3));
        QVERIFY(!store->storeFigures(id, figures[99], false, {}, 4));
        const auto r = valueOf(store->byId(id));
        QVERIFY(r->finished);
        QCOMPARE(r->summary.end, discharge::EndReason::Uvlo);
        QCOMPARE(r->stateOfHealth, std::optional<double>(0.5));
        QCOMPARE(r->updatedMsecs, qint64(3));
    }

    void importRecordings()
    {
        auto store = openStore(path(QStringLiteral("import.sqlite")));
        const ImportOptions options{{{}, QStringLiteral("18650 Li-ion"), 2.5}, {}};
        const QString own = path(QStringLiteral("own.xlsx"));
        writeProjectWorkbook(own, testing::syntheticDischarge({1500, 12}));
        const QString foreign = path(QStringLiteral("openpyxl.xlsx"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(WRITE_WORKBOOK_PY), foreign, QStringLiteral("700")});
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QString csv = path(QStringLiteral("log.csv"));
        QVERIFY(!exportCsv(testing::syntheticDischarge({800, 13}), csv));

        for (const auto& [file, count] : {std::pair{own, 1}, {foreign, 2}, {csv, 1}}) {
            const auto o = valueOf(importRecording(*store, file, options));
            QVERIFY(!o.alreadyImported);
            QCOMPARE(o.ids.size(), count);
            checkImported(*store, file, o);
            if (QTest::currentTestFailed()) return;
            const auto r = valueOf(store->byId(o.ids.first()));
            QCOMPARE(r->header.cell.name, QFileInfo(file).completeBaseName());
            QVERIFY(r->stateOfHealth);
        }
        // The same content again, under another name: known, nothing stored.
        const QString copy = path(QStringLiteral("renamed.xlsx"));
        QVERIFY(QFile::copy(foreign, copy));
        const auto again = valueOf(importRecording(*store, copy, options));
        QVERIFY(again.alreadyImported);
        QCOMPARE(again.earlierIds.size(), 2);
        QCOMPARE(valueOf(store->list({})).size(), std::size_t(4));

        QFile broken(path(QStringLiteral("broken.csv")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(reader::csvHeader().toUtf8() + "\nnot,a,row\n");
        broken.close();
        const auto failed = importRecording(*store, broken.fileName(), options);
        QVERIFY(failureOf(failed));
        QVERIFY(failureOf(failed)->message.contains(broken.fileName()));
        QCOMPARE(valueOf(store->list({})).size(), std::size_t(4));
    }

    void grading_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("capacityAh");
        QTest::addColumn<int>("resistance");
        QTest::addColumn<bool>("rated");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("grade");
        QTest::addColumn<QString>("reason");
        const int uvlo = int(discharge::EndReason::Uvlo);
        QTest::newRow("A") << "18650 Li-ion" << 2.4 << 40 << true << uvlo << "A"
                           << "";
        QTest::newRow("B by resistance") << "18650 li-ion" << 2.4 << 50 << true << uvlo << "B"
                                         << "";
        QTest::newRow("B by capacity") << "18650 Li-ion" << 2.1 << 40 << true << uvlo << "B"
                                       << "";
        QTest::newRow("C: no resistance bound")
            << "18650 Li-ion" << 1.6 << 90 << true << uvlo << "C"
            << "";
        QTest::newRow("reject") << "18650 Li-ion" << 1.0 << 40 << true << uvlo << "reject"
                                << "SoH 40.0 % < 60 %";
        QTest::newRow("load off counts")
            << "18650 Li-ion" << 2.4 << 40 << true << int(discharge::EndReason::LoadOff) << "A"
            << "";
        QTest::newRow("unknown end (a workbook)")
            << "18650 Li-ion" << 2.4 << 40 << true << int(discharge::EndReason::None) << "A"
            << "";
        QTest::newRow("line lost")
            << "18650 Li-ion" << 2.4 << 40 << true << int(discharge::EndReason::LineLost) << ""
            << "ended by line-lost";
        QTest::newRow("OTP") << "18650 Li-ion" << 2.4 << 40 << true
                             << int(discharge::EndReason::Otp) << ""
                             << "ended by otp";
        QTest::newRow("no rated capacity") << "18650 Li-ion" << 2.4 << 40 << false << uvlo << ""
                                           << "no rated capacity";
        QTest::newRow("no resistance") << "18650 Li-ion" << 2.4 << 0 << true << uvlo << ""
                                       << "no resistance";
        QTest::newRow("no rules") << "21700" << 2.4 << 40 << true << uvlo << ""
                                  << "no rules for type \"21700\"";
    }
    void grading()
    {
        QFETCH(QString, type);
        QFETCH(double, capacityAh);
        QFETCH(int, resistance);
        QFETCH(bool, rated);
        QFETCH(int, end);
        QFETCH(QString, grade);
        QFETCH(QString, reason);
        QFile file(path(QStringLiteral("grades.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"18650 Li-ion": [
            {"grade": "A", "min_soh_percent": 90, "max_resistance_mohm": 45},
            {"grade": "B", "min_soh_percent": 80, "max_resistance_mohm": 60},
            {"grade": "C", "min_soh_percent": 60}]})");
        file.close();
        const GradeRules rules = valueOf(loadGradeRules(file.fileName()));
        TestRecord r;
        r.finished = true;
        r.header.cell = {QStringLiteral("X"), type, rated ? std::optional(2.5) : std::nullopt};
        r.summary.capacityAh = capacityAh;
        r.summary.resistanceMilliohm = std::uint16_t(resistance);
        r.summary.end = discharge::EndReason(end);
        const Grading g = gradeOf(r, rules);
        QCOMPARE(g.grade, grade);
        QVERIFY2(g.reason.contains(reason), qPrintable(g.reason));
        r.finished = false;
        QCOMPARE(gradeOf(r, rules).grade, QString());
    }

    void badRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("words");
        QTest::newRow("not JSON") << QByteArray("{\"a\": [") << "not JSON";
        QTest::newRow("not an object") << QByteArray("[1]") << "an object of cell types";
        QTest::newRow("not a list") << QByteArray("{\"t\": {}}") << "a list of rules";
        QTest::newRow("no grade") << QByteArray("{\"t\": [{\"min_soh_percent\": 1}]}")
                                  << "needs a \"grade\"";
        QTest::newRow("unknown key") << QByteArray("{\"t\": [{\"grade\": \"A\", \"min_soh\": 80}]}")
                                     << "unknown key \"min_soh\"";
        QTest::newRow("negative") << QByteArray(
                                         "{\"t\": [{\"grade\": \"A\", \"min_soh_percent\": -1}]}")
                                  << "bounds are numbers";
        QTest::newRow("text bound")
            << QByteArray("{\"t\": [{\"grade\": \"A\", \"max_resistance_mohm\": \"45\"}]}")
            << "bounds are numbers";
    }
    void badRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, words);
        QFile file(path(QStringLiteral("bad.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        file.close();
        const auto rules = loadGradeRules(file.fileName());
        QVERIFY(failureOf(rules));
        QVERIFY2(failureOf(rules)->message.contains(words), qPrintable(failureOf(rules)->message));
        QVERIFY(failureOf(rules)->message.startsWith(file.fileName()));
        QVERIFY(failureOf(loadGradeRules(path(QStringLiteral("missing.json")))));
    }

    // Export gives the files import reads, with the same values.
    void exportRoundTrip()
    {
        const auto samples = testing::syntheticDischarge({70'000, 21});
        const QString csv = path(QStringLiteral("out.csv"));
        QVERIFY(!exportCsv(samples, csv));
        QVERIFY(exportCsv(samples, csv)); // never overwritten
        const auto read = reader::readCsv(csv);
        QVERIFY(std::holds_alternative<reader::Recording>(read));
        auto back = std::get<reader::Recording>(read).curves.at(0).samples;
        QCOMPARE(back.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            back[i].monotonicMsecs = samples[i].monotonicMsecs; // the log has the wall clock only
        testing::compareSamples(back, samples);

        const QString book = path(QStringLiteral("out.xlsx"));
        const auto books = valueOf(exportWorkbook(samples, book));
        QCOMPARE(books, (QStringList{book, path(QStringLiteral("out_2.xlsx"))}));
        std::vector<Sample> fromBooks;
        for (const QString& b : books) {
            const auto r = reader::readWorkbook(b);
            QVERIFY(std::holds_alternative<reader::Recording>(r));
            const auto& part = std::get<reader::Recording>(r).curves.at(0).samples;
            fromBooks.insert(fromBooks.end(), part.begin(), part.end());
        }
        QCOMPARE(fromBooks.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); i += 997) {
            QCOMPARE(fromBooks[i].voltage, samples[i].voltage);
            QCOMPARE(fromBooks[i].capacityAh, samples[i].capacityAh);
            QCOMPARE(fromBooks[i].dischargeSeconds, samples[i].dischargeSeconds);
            QCOMPARE(fromBooks[i].msecs / 1000, samples[i].msecs / 1000);
        }
        QVERIFY(failureOf(exportWorkbook(samples, book)));
    }

private:
    DatabaseLocation parseLocationOf(const char* name)
    {
        return std::get<DatabaseLocation>(parseLocation(path(QLatin1String(name))));
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
