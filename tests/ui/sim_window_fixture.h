#pragma once

// What a window test against psu-sim keeps: a scratch folder with the simulator's log in it, the
// simulator, the message boxes that come up, and the main window. A test class derives from it
// and calls setUpSim() from its init() and tearDownSim() from its cleanup().

#include "sim/sim_process.h"
#include "support/message_boxes.h"
#include "support/scratch_folder.h"
#include "ui/main_window.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <string>

class SimWindowFixture : public QObject {
protected:
    // False when the scratch folder could not be made.
    bool setUpSim() {
        m_dir = std::make_unique<ScratchFolder>();
        if (!m_dir->isValid())
            return false;
        m_log = m_dir->filePath(QStringLiteral("sim.log")).toStdString();
        m_sim = std::make_unique<SimProcess>();
        m_boxes = std::make_unique<BoxWatcher>();
        return true;
    }
    // Closes the window and stops the simulator; the texts of the message boxes that came up, for
    // a test that expects none.
    QStringList tearDownSim() {
        const QStringList boxes = m_boxes ? m_boxes->texts : QStringList();
        m_w.reset();
        m_boxes.reset();
        if (m_sim)
            m_sim->stop();
        m_sim.reset();
        m_dir.reset();
        return boxes;
    }

    std::unique_ptr<ScratchFolder> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::string m_log;
    std::unique_ptr<MainWindow> m_w;
    std::unique_ptr<BoxWatcher> m_boxes;
};
