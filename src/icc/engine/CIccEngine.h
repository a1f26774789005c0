#pragma once
// Placeholder: the ICC engine lands here.
class CIccEngine {};
