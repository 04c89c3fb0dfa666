// A camera module that needs a library (module_dependency.cpp) its copy in module_test.sh lacks,
// so that loading it fails as a module whose OpenCV is not installed would.
int CameraModuleDependency();

extern "C" __attribute__((visibility("default"))) int CameraModuleOperations()
{
    return CameraModuleDependency();
}
