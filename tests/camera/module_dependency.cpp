// The library a camera module that cannot be loaded needs: module_test.sh copies the module
// without it.
int CameraModuleDependency() { return 0; }
