#pragma once

#include <memory>

class Detection;
class EndSignals;
class JobEngine;
class JobStore;
class frmMain;
class OptionsHost;

// Start-up: checks the program's surroundings, loads the settings and shows the main window.
class StartInitial {
public:
    StartInitial();
    ~StartInitial();

    // Returns -1 when the main window is up and the event loop should run; otherwise the exit
    // code with which the program ends at once.
    int Main();

    frmMain *MainWindow() const { return m_main.get(); }
    OptionsHost *Options() const { return m_options.get(); }

    // The program's own list of monitored types, used unless the options hold one.
    static constexpr char kDefaultFileTypes[] =
        ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";

private:
    std::unique_ptr<OptionsHost> m_options;
    std::unique_ptr<JobStore> m_store;
    std::unique_ptr<JobEngine> m_engine;
    std::unique_ptr<Detection> m_detection;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<EndSignals> m_endSignals;
};
