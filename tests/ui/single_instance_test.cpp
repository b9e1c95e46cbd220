// One copy per user: a second start of the real program hands over to the running copy and ends
// with 0; a marker left by a copy that died does not block the next start; the marker is private.

#include "ui/platform/single_instance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives SingleInstance in two ways that meet in one temporary runtime folder: through objects
// created in this process, and through copies of the real program launched as child processes.
// Each test gets fresh folders from init(). Launched programs go into m_programs, so cleanup()
// ends them even when a failed check has returned early from the test. A launch does not wait for
// readiness, so tests that need a running copy poll runningCopyAnswers() before going on.
class SingleInstanceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_runtime; // the user's private runtime folder for the test
    std::unique_ptr<QTemporaryDir> m_cwd;
    std::vector<std::unique_ptr<QProcess>> m_programs;

    // Returns as soon as the launch is requested. The caller must keep the process in m_programs,
    // or cleanup() will not end it.
    std::unique_ptr<QProcess> start() {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Set for the child alone: it then looks for its marker where this process's
        // SingleInstance objects do, away from a copy the user may have running.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
        program->setProcessEnvironment(env);
        program->setWorkingDirectory(m_cwd->path());
        program->start(QStringLiteral(TAVRIN_EXE), {});
        return program;
    }

    // Whether a running copy answers a hand-over request and holds the marker. (Probing the
    // marker first could take it from a copy that is just starting.)
    bool runningCopyAnswers() {
        SingleInstance probe(m_runtime->path());
        return probe.activateRunning(500) && !probe.tryBecomeFirst();
    }

    QString socketPath() const {
        return m_runtime->filePath(QString::fromLatin1(SingleInstance::kMarkerName));
    }

private slots:
    void init() {
        m_runtime = std::make_unique<QTemporaryDir>();
        m_cwd = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid() && m_cwd->isValid());
        // Owner-only access matters here: a folder that others can read and enter is turned down,
        // as sharedRuntimeFolderIsNotUsed() shows.
        QVERIFY(QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner));
    }
    void cleanup() {
        for (auto& program : m_programs) {
            program->kill();
            program->waitForFinished(5000);
        }
        m_programs.clear();
    }

    void onlyOneHolderAtATime() {
        auto first = std::make_unique<SingleInstance>(m_runtime->path());
        QVERIFY(first->tryBecomeFirst());
        SingleInstance second(m_runtime->path());
        QVERIFY(!second.tryBecomeFirst());
        // The second object still exists here, so the third's success also shows that a failed
        // attempt keeps no hold on the marker.
        first.reset(); // the first copy ends normally
        SingleInstance third(m_runtime->path());
        QVERIFY(third.tryBecomeFirst());
    }

    void secondStartHandsOverAndEnds() {
        m_programs.push_back(start());
        // The reference outlives later push_back calls: growing the vector moves the pointers, not
        // the processes they own.
        QProcess& first = *m_programs.back();
        QTRY_VERIFY_WITH_TIMEOUT(runningCopyAnswers(), 15000);
        QFileInfo socket(socketPath());
        QVERIFY(socket.exists());
        // Masks out the owner's bits, so mode 0600 compares equal to the empty set, while 0620
        // would leave WriteGroup and fail.
        QCOMPARE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        m_programs.push_back(start());
        QProcess& second = *m_programs.back();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(second.waitForFinished(15000));
        qInfo("the second copy ended after %lld ms", static_cast<long long>(clock.elapsed()));
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
        QCOMPARE(second.readAllStandardError(), QByteArray());

        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(runningCopyAnswers());
    }

    void runningCopyIsAskedForItsWindow() {
        SingleInstance running(m_runtime->path());
        QVERIFY(running.tryBecomeFirst());
        // Must be listening before the program starts, or a request could arrive uncounted.
        QSignalSpy requests(&running, &SingleInstance::activationRequested);

        m_programs.push_back(start());
        QProcess& second = *m_programs.back();
        // Waiting this way keeps this process's event loop running, so it can answer.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 15000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(requests.count(), 1);
    }

    void markerOfADeadCopyIsTakenOver() {
        m_programs.push_back(start());
        QProcess& crashed = *m_programs.back();
        QTRY_VERIFY_WITH_TIMEOUT(runningCopyAnswers(), 15000);
        // A forced kill gives the program no chance to clean up, unlike the normal end in
        // onlyOneHolderAtATime().
        crashed.kill();
        QVERIFY(crashed.waitForFinished(5000));
        // Guards the premise: without the leftover file, the rest would only test an ordinary
        // first start.
        QVERIFY(QFile::exists(socketPath())); // left behind

        m_programs.push_back(start());
        QProcess& next = *m_programs.back();
        QTRY_VERIFY_WITH_TIMEOUT(runningCopyAnswers(), 15000);
        QCOMPARE(next.state(), QProcess::Running);
    }

    void sharedRuntimeFolderIsNotUsed() {
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther));
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
        const QString folder = SingleInstance::defaultFolder();
        // Restored before the checks, since a failing QVERIFY returns at once and would leave the
        // changed variable to later tests.
        qputenv("XDG_RUNTIME_DIR", old);
        QVERIFY(!folder.isEmpty());
        QVERIFY(folder != shared.path());
        QCOMPARE(QFileInfo(folder).permissions() &
                     (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                      QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup),
                 QFileDevice::Permissions());
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
