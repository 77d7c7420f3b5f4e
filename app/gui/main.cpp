/*
 * Creates the application object and returns the main dialog's exit status.
 */
#include "app/gui/ZanferUpdateApp.h"

int main(int argc, char** argv) {
    CZanferUpdateApp app(argc, argv);
    return app.InitInstance();
}
