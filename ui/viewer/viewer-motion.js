// Connects the viewer's slideshow and mouse wheel to the display road: the hooks viewer.js calls
// while it shows a picture, and the actions and the modal layer of the key table.

import { initPlayback } from '../animation/playback.js';
import { initViewerWheel } from './viewer-wheel.js';

// The hooks the display road calls, bound to the slideshow and the wheel controller.
export function viewerHooks({ playback, wheel }) {
  return {
    pbSlideShown: () => playback.pbSlideShown(),
    // Called by the display road on every image change.
    tugReset: () => wheel.imageChanged(),
    wheelRelease: () => wheel.releaseBusy(),
    slideBegin: (dir) => wheel.slideBegin(dir),
    slideEnd: () => wheel.slideEnd(),
  };
}

// The key table's actions of the slideshow.
export function keyActions(playback) {
  return {
    playbackActive: () => playback.playback.active,
    togglePlayback: () => playback.togglePlayback(),
  };
}

// The slideshow's part of the key table's modal layers (createPreDispatch's deps).
export function playbackLayer(pb) {
  return {
    playbackActive: () => pb.playback.active,
    playbackVertical: () => pb.playback.direction === 'vertical',
    exitPlayback: () => pb.exitPlayback(),
    togglePlaybackPause: () => pb.togglePlaybackPause(),
    pbManualStep: (dir) => pb.pbManualStep(dir),
    pbManualScroll: (px) => pb.pbManualScroll(px),
  };
}

// deps: doc, view (the zoom-and-pan view record), convertFileSrc, icon, invoke, viewerOpen(),
// editing(), compareOpen(), pinned(), images(),
// currentIndex(), currentPath(), navigate(dir, opts), goToIndex(i), displayArgs(path),
// zoom(delta, x, y), wheelAction(), isFeatureEnabled, and the zoom-pan functions applyTransform, setImgTransition, fitWidthMaxScroll,
// naturalMaxScrollY, clampFitWidthOffsets; for the slideshow fullscreen(), toggleFullscreen(),
// pureMode(), leavePureMode(), leaveToolbarCustomize().
export function initViewerMotion(deps) {
  const { doc, view } = deps;
  const playback = initPlayback({
    doc,
    icon: deps.icon,
    viewerOpen: deps.viewerOpen,
    editing: deps.editing,
    compareOpen: deps.compareOpen,
    pinned: deps.pinned,
    images: deps.images,
    currentIndex: deps.currentIndex,
    navigate: (dir) => deps.navigate(dir),
    goToIndex: (i) => deps.goToIndex(i),
    displayImage: (path, opts) => deps.invoke('get_display_image_cmd', deps.displayArgs(path, opts)),
    convertFileSrc: deps.convertFileSrc,
    isFeatureEnabled: deps.isFeatureEnabled,
    fullscreen: deps.fullscreen,
    toggleFullscreen: deps.toggleFullscreen,
    pureMode: deps.pureMode,
    leavePureMode: deps.leavePureMode,
    leaveToolbarCustomize: deps.leaveToolbarCustomize,
  });
  const wheel = initViewerWheel({
    doc,
    state: view,
    // The whole image area, margins included, and the recognition boxes above it.
    targets: [doc.getElementById('image-area'), doc.getElementById('ocr-overlay')],
    isEditing: deps.editing,
    playback: () => playback.playback,
    pbManualScroll: (dy) => playback.pbManualScroll(dy),
    pbManualStep: (dir) => playback.pbManualStep(dir),
    zoom: (delta, x, y) => {
      if (deps.viewerOpen() && deps.currentPath()) deps.zoom(delta, x, y);
    },
    wheelAction: deps.wheelAction,
    isNatural: () => Boolean(doc.getElementById('image-main')?.classList.contains('natural')),
    fitWidthMaxScroll: deps.fitWidthMaxScroll,
    naturalMaxScrollY: deps.naturalMaxScrollY,
    updateFitWidthEdge: deps.clampFitWidthOffsets,
    applyTransform: deps.applyTransform,
    setImgTransition: deps.setImgTransition,
    navigate: (dir, opts) => deps.navigate(dir, opts),
    compareOpen: deps.compareOpen,
    currentIndex: deps.currentIndex,
    imageCount: () => deps.images().length,
    currentPath: deps.currentPath,
    isFeatureEnabled: deps.isFeatureEnabled,
  });
  doc.getElementById('btn-play')?.addEventListener('click', () => playback.togglePlayback());
  return {
    playback,
    wheel,
    hooks: viewerHooks({ playback, wheel }),
    // Leaving the viewer ends the slideshow.
    leaveViewer: () => playback.exitPlayback(),
    keyActions: keyActions(playback),
    playbackLayer: playbackLayer(playback),
  };
}
