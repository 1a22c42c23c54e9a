// The looking glass page: its search form.

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('lg-form').addEventListener('submit', (event) => {
    event.preventDefault();
    searchRoutes(document.getElementById('lg-prefix').value);
  });
});
