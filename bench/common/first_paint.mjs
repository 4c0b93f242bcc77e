// The moment (on this machine's clock, as Date.now() reads it) the page on `page` had its first
// contentful paint, as the browser itself recorded it. The entry may come a frame after the
// load and the frames that follow it, so this waits for it.
export function firstContentfulPaint(page) {
  return page.evaluate(() => new Promise((resolve) => {
    new PerformanceObserver((list, observer) => {
      const paint = list.getEntriesByName('first-contentful-paint')[0];
      if (!paint) return;
      observer.disconnect();
      resolve(performance.timeOrigin + paint.startTime);
    }).observe({ type: 'paint', buffered: true });
  }));
}
