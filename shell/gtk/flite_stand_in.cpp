// A stand-in for the flite speech libraries, for the web engine's web and network processes.
//
// libwebkit2gtk links flite for speech synthesis, which WebKit runs in the program's own process;
// the web and network processes load the libraries and never call them, and their load-time
// relocations alone cost each process some 5 MB. Found under flite's names first (see
// web_process_flite.h), this one library takes their place there: it defines the functions
// libwebkit2gtk takes from flite, and each does nothing and answers null (no voice, no wave, no
// lexicon), which reads as 0 where an int is expected. It needs no other library, not even the C
// library.
#define VISTELO_INERT(name) \
    extern "C" __attribute__((visibility("default"))) void* name() { return nullptr; }

VISTELO_INERT(flite_init)
VISTELO_INERT(flite_add_lang)
VISTELO_INERT(flite_text_to_wave)
VISTELO_INERT(usenglish_init)
VISTELO_INERT(cmulex_init)
VISTELO_INERT(register_cmu_us_awb)
VISTELO_INERT(register_cmu_us_kal)
VISTELO_INERT(register_cmu_us_rms)
VISTELO_INERT(register_cmu_us_slt)
VISTELO_INERT(delete_voice)
VISTELO_INERT(delete_wave)
VISTELO_INERT(cst_wave_resample)
