#pragma once

#include "toolkit/Application.h"

// The program's application object for one test, the global Application while it lives. It owns
// the forms created through it, so they go with it.
class TestApplication
{
public:
    TestApplication() { Application = &application; }
    ~TestApplication() { Application = nullptr; }

    TestApplication(const TestApplication &) = delete;
    TestApplication &operator=(const TestApplication &) = delete;

private:
    TApplication application;
};
