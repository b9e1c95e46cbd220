#include "app/cvomopwm_enapp.h"

int main(int argc, char** argv) {
    CVomoPwm_ENApp app(argc, argv);
    app.initInstance();
    return 0;
}
